# A log of measurements: readings are appended in batches, each batch
# committed in extend mode (commits only append to the file), then the log
# is queried: a range by time, the extremes, and a sorted index of sensors.
#   TCLLIBPATH=build/tcl tclsh examples/measurements.tcl ?datafile?
package require Qvtcl

set file [expr {$argc > 0 ? [lindex $argv 0] : "measurements.dat"}]
file delete -- $file

qv::file open log $file
qv::view layout log.readings {time:L sensor value:D}
qv::view layout log.sensors {sensor count:I}
qv::file close log

# Three batches, as a logger would write them over time.
expr {srand(7)}
set time 1700000000
for {set batch 0} {$batch < 3} {incr batch} {
    qv::file open log $file -extend
    for {set i 0} {$i < 20} {incr i} {
        set sensor [lindex {north south east} [expr {$i % 3}]]
        set value [expr {round((15 + 10 * rand()) * 100) / 100.0}]
        qv::row append log.readings time [incr time 60] sensor $sensor value $value
        # The sensors view stays sorted on its key: locate -force inserts a
        # missing sensor at its place.
        set at [qv::view locate log.sensors -force $sensor]
        qv::set log.sensors!$at count [expr {[qv::get log.sensors!$at count] + 1}]
    }
    qv::file close log
    puts "batch $batch: file is [file size $file] bytes"
}

qv::file open log $file -readonly
set total [qv::view size log.readings]
puts "$total readings"

# Readings in one time window, and the extremes of the whole log.
set from [expr {1700000000 + 60 * 25}]
set to [expr {$from + 60 * 10}]
set window 0
set low Inf
set high -Inf
qv::loop r log.readings {
    lassign [qv::get $r time value] t v
    if {$t >= $from && $t < $to} {
        incr window
    }
    if {$v < $low} { set low $v }
    if {$v > $high} { set high $v }
}
puts "$window readings in the window; values from $low to $high"

qv::loop s log.sensors {
    puts "[qv::get $s sensor]: [qv::get $s count] readings"
}
set first [qv::get log.sensors!0 sensor]
if {$total != 60 || $window != 10 || $first ne "east"} {
    error "unexpected log contents: $total readings, $window in the window, first $first"
}
qv::file close log
file delete -- $file
