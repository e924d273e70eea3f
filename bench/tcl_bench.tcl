# Runs the same workloads through Qvtcl and through SQLite's Tcl package, on
# the same generated rows, and prints one table of times and file sizes.
#
#   tclsh tcl_bench.tcl ?-rows N? ?-runs R? ?-dir DIR? ?-sqlitesync full|normal|off?
#
# With -runs R the whole sequence runs R times on new files and the table
# shows each system's best time per workload. Every workload checks what it
# read or wrote against the generated data and stops the run with an error on
# any mismatch.

package require Tcl 8.6
foreach {pkg from} {
    sqlite3 "the Debian package libsqlite3-tcl"
    Qvtcl "a build of this project, its tcl folder in TCLLIBPATH or auto_path"
} {
    if {[catch {package require $pkg}]} {
        puts stderr "tcl_bench: the Tcl package $pkg is missing (it comes from $from)"
        exit 1
    }
}

namespace eval bench {
    variable rows 200000
    variable runs 1
    variable dir ""
    variable sqlitesync ""
    variable randomReads 10000
    variable openReps 20
    variable oneChangeReps 5
    variable results {}
}

proc bench::parseArgs {argv} {
    variable rows
    variable runs
    variable dir
    variable sqlitesync
    foreach {opt val} $argv {
        switch -- $opt {
            -rows { set rows $val }
            -runs { set runs $val }
            -dir { set dir $val }
            -sqlitesync { set sqlitesync $val }
            default {
                error "unknown option \"$opt\"; use -rows N, -runs R, -dir DIR, -sqlitesync MODE"
            }
        }
    }
    if {![string is integer -strict $rows] || $rows < 100} {
        error "the row count must be an integer of at least 100, not \"$rows\""
    }
    if {![string is integer -strict $runs] || $runs < 1} {
        error "the number of runs must be a positive integer, not \"$runs\""
    }
    if {$dir eq ""} {
        set dir [file join [pwd] bench-data]
    }
    file mkdir $dir
}

proc bench::fail {msg} {
    error "CHECK FAILED: $msg"
}

proc bench::expectEqual {what got want} {
    if {$got != $want} {
        fail "$what: got $got, expected $want"
    }
}

# A 31-bit linear congruential generator, so that every run on every machine
# generates the same rows.
proc bench::rand {} {
    variable seed
    set seed [expr {($seed * 1103515245 + 12345) & 0x7fffffff}]
}

# The rows: lists ints, strs and dbls (one element per row), newInts for the
# update workload and picks, the row numbers for the random reads.
proc bench::generate {} {
    variable rows
    variable randomReads
    variable seed 20240601
    variable ints {}
    variable strs {}
    variable dbls {}
    variable newInts {}
    variable picks {}
    set letters abcdefghijklmnopqrstuvwxyz
    set pool ""
    for {set k 0} {$k < 65536} {incr k} {
        append pool [string index $letters [expr {[rand] % 26}]]
    }
    for {set r 0} {$r < $rows} {incr r} {
        lappend ints [expr {[rand] % 2000001 - 1000000}]
        set len [expr {10 + [rand] % 31}]
        set off [expr {[rand] % (65536 - $len)}]
        lappend strs [string range $pool $off [expr {$off + $len - 1}]]
        lappend dbls [expr {[rand] / 2147483648.0 * 1000.0}]
        lappend newInts [expr {[rand] % 65536}]
    }
    for {set k 0} {$k < $randomReads} {incr k} {
        lappend picks [expr {[rand] % $rows}]
    }
}

# The checksum of a list of rows: the sum of the ints, the total string
# length, the number of rows whose string differs from the one generated,
# and the sum of the doubles.
proc bench::expectedSum {intList} {
    variable strs
    variable dbls
    set isum 0
    set slen 0
    set dsum 0.0
    foreach i $intList s $strs d $dbls {
        incr isum $i
        incr slen [string length $s]
        set dsum [expr {$dsum + $d}]
    }
    list $isum $slen 0 $dsum
}

proc bench::timed {script} {
    set t0 [clock microseconds]
    uplevel 1 $script
    expr {([clock microseconds] - $t0) / 1e6}
}

# Keeps each system's best time per workload over the runs, and the sizes of
# the last run.
proc bench::record {label n qvSecs sqlSecs qvBytes sqlBytes} {
    variable results
    if {[dict exists $results $label]} {
        lassign [dict get $results $label] - bestQv bestSql
        set qvSecs [expr {min($qvSecs, $bestQv)}]
        set sqlSecs [expr {min($sqlSecs, $bestSql)}]
    }
    dict set results $label [list $n $qvSecs $sqlSecs $qvBytes $sqlBytes]
}

# The Qvtcl side of the workloads.

proc bench::qvAppend {file} {
    variable ints
    variable strs
    variable dbls
    qv::file open db $file
    qv::view layout db.data {i:I s d:D}
    foreach i $ints s $strs d $dbls {
        qv::row append db.data i $i s $s d $d
    }
    qv::file commit db
}

proc bench::qvReadAll {file} {
    variable strs
    qv::file open db $file
    set isum 0
    set slen 0
    set sbad 0
    set dsum 0.0
    set k 0
    qv::loop c db.data {
        lassign [qv::get $c i s d] i s d
        incr isum $i
        incr slen [string length $s]
        if {$s ne [lindex $strs $k]} { incr sbad }
        set dsum [expr {$dsum + $d}]
        incr k
    }
    list $isum $slen $sbad $dsum
}

proc bench::qvRandom {} {
    variable picks
    variable ints
    variable strs
    set bad 0
    foreach r $picks {
        lassign [qv::get db.data!$r i s d] i s d
        if {$i != [lindex $ints $r] || $s ne [lindex $strs $r]} { incr bad }
    }
    return $bad
}

proc bench::qvUpdateAll {} {
    variable newInts
    set k 0
    qv::loop c db.data {
        qv::set $c i [lindex $newInts $k]
        incr k
    }
    qv::file commit db
}

proc bench::qvChangeOne {row value} {
    qv::set db.data!$row i $value
    qv::file commit db
}

proc bench::qvOpenFirst {file} {
    qv::file open db $file -readonly
    set first [qv::get db.data!0 i s d]
    qv::file close db
    return $first
}

# The SQLite side, written as its users would: one transaction around bulk work,
# statements with Tcl variables (prepared once and cached by the package),
# and rowid for row numbers.

proc bench::sqlOpen {file args} {
    variable sqlitesync
    sqlite3 sdb $file {*}$args
    if {$sqlitesync ne ""} {
        sdb eval "PRAGMA synchronous = $sqlitesync"
    }
}

proc bench::sqlAppend {file} {
    variable ints
    variable strs
    variable dbls
    sqlOpen $file
    sdb eval {CREATE TABLE data(i INTEGER, s TEXT, d REAL)}
    sdb transaction {
        foreach i $ints s $strs d $dbls {
            sdb eval {INSERT INTO data(i, s, d) VALUES($i, $s, $d)}
        }
    }
}

proc bench::sqlReadAll {file} {
    variable strs
    sqlOpen $file
    set isum 0
    set slen 0
    set sbad 0
    set dsum 0.0
    set k 0
    sdb eval {SELECT i, s, d FROM data ORDER BY rowid} {
        incr isum $i
        incr slen [string length $s]
        if {$s ne [lindex $strs $k]} { incr sbad }
        set dsum [expr {$dsum + $d}]
        incr k
    }
    list $isum $slen $sbad $dsum
}

proc bench::sqlRandom {} {
    variable picks
    variable ints
    variable strs
    set bad 0
    foreach r $picks {
        set id [expr {$r + 1}]
        lassign [sdb eval {SELECT i, s, d FROM data WHERE rowid = $id}] i s d
        if {$i != [lindex $ints $r] || $s ne [lindex $strs $r]} { incr bad }
    }
    return $bad
}

proc bench::sqlUpdateAll {} {
    variable newInts
    sdb transaction {
        set id 1
        foreach v $newInts {
            sdb eval {UPDATE data SET i = $v WHERE rowid = $id}
            incr id
        }
    }
}

proc bench::sqlChangeOne {row value} {
    set id [expr {$row + 1}]
    sdb eval {UPDATE data SET i = $value WHERE rowid = $id}
}

proc bench::sqlOpenFirst {file} {
    sqlOpen $file -readonly 1
    set first [sdb eval {SELECT i, s, d FROM data WHERE rowid = 1}]
    sdb close
    return $first
}

# The workloads, each through both systems in turn.

proc bench::checkSum {who got want} {
    lassign $got gi gs gb gd
    lassign $want wi ws wb wd
    expectEqual "$who: sum of ints" $gi $wi
    expectEqual "$who: total string length" $gs $ws
    expectEqual "$who: strings that differ" $gb $wb
    if {$gd != $wd} {
        fail "$who: sum of doubles: got $gd, expected $wd"
    }
}

proc bench::qvRowCount {file} {
    qv::file open db $file -readonly
    set n [qv::view size db.data]
    qv::file close db
    return $n
}

proc bench::sqlRowCount {file} {
    sqlOpen $file -readonly 1
    set n [sdb eval {SELECT count(*) FROM data}]
    sdb close
    return $n
}

proc bench::workloadAppend {qvFile sqlFile} {
    variable rows
    set tq [timed { qvAppend $qvFile }]
    qv::file close db
    set ts [timed { sqlAppend $sqlFile }]
    sdb close
    expectEqual "Qvtcl rows after append" [qvRowCount $qvFile] $rows
    expectEqual "SQLite rows after append" [sqlRowCount $sqlFile] $rows
    record "1 append + commit" $rows $tq $ts [file size $qvFile] [file size $sqlFile]
}

proc bench::workloadReadAll {qvFile sqlFile} {
    variable rows
    variable ints
    set want [expectedSum $ints]
    set tq [timed { set got [qvReadAll $qvFile] }]
    checkSum Qvtcl $got $want
    set ts [timed { set got [sqlReadAll $sqlFile] }]
    checkSum SQLite $got $want
    record "2 reopen + read all" $rows $tq $ts [file size $qvFile] [file size $sqlFile]
}

proc bench::workloadRandom {qvFile sqlFile} {
    variable randomReads
    set tq [timed { set bad [qvRandom] }]
    expectEqual "Qvtcl random rows that differ" $bad 0
    set ts [timed { set bad [sqlRandom] }]
    expectEqual "SQLite random rows that differ" $bad 0
    record "3 read random rows" $randomReads $tq $ts [file size $qvFile] [file size $sqlFile]
}

proc bench::workloadUpdateAll {qvFile sqlFile} {
    variable rows
    variable newInts
    set tq [timed { qvUpdateAll }]
    set ts [timed { sqlUpdateAll }]
    qv::file close db
    sdb close
    set want [expectedSum $newInts]
    checkSum "Qvtcl after update" [qvReadAll $qvFile] $want
    qv::file close db
    checkSum "SQLite after update" [sqlReadAll $sqlFile] $want
    sdb close
    record "4 update all ints + commit" $rows $tq $ts [file size $qvFile] [file size $sqlFile]
}

# Changes one int in each of a few rows in the middle, one commit per
# change; reports the mean time of one change and the mean growth of the
# file per commit.
proc bench::workloadChangeOne {qvFile sqlFile} {
    variable rows
    variable oneChangeReps
    variable newInts
    qv::file open db $qvFile
    sqlOpen $sqlFile
    set qvBefore [file size $qvFile]
    set sqlBefore [file size $sqlFile]
    set tq 0.0
    set ts 0.0
    set changed {}
    for {set k 0} {$k < $oneChangeReps} {incr k} {
        set row [expr {$rows / 2 + $k * 7}]
        set value [expr {-424242 - $k}]
        lappend changed $row $value
        set tq [expr {$tq + [timed { qvChangeOne $row $value }]}]
        set ts [expr {$ts + [timed { sqlChangeOne $row $value }]}]
    }
    qv::file close db
    sdb close
    set qvGrowth [expr {([file size $qvFile] - $qvBefore) / $oneChangeReps}]
    set sqlGrowth [expr {([file size $sqlFile] - $sqlBefore) / $oneChangeReps}]
    set want $newInts
    foreach {row value} $changed { lset want $row $value }
    checkSum "Qvtcl after one-row changes" [qvReadAll $qvFile] [expectedSum $want]
    qv::file close db
    checkSum "SQLite after one-row changes" [sqlReadAll $sqlFile] [expectedSum $want]
    sdb close
    record "5 change one value + commit" $rows [expr {$tq / $oneChangeReps}] \
        [expr {$ts / $oneChangeReps}] "+$qvGrowth" "+$sqlGrowth"
}

proc bench::workloadOpenFirst {qvFile sqlFile} {
    variable rows
    variable openReps
    variable newInts
    variable strs
    variable dbls
    set want [list [lindex $newInts 0] [lindex $strs 0] [lindex $dbls 0]]
    set tq [timed {
        for {set k 0} {$k < $openReps} {incr k} { set got [qvOpenFirst $qvFile] }
    }]
    expectEqual "Qvtcl first row" $got $want
    set ts [timed {
        for {set k 0} {$k < $openReps} {incr k} { set got [sqlOpenFirst $sqlFile] }
    }]
    expectEqual "SQLite first row" $got $want
    record "6 open + read first row" $rows [expr {$tq / $openReps}] \
        [expr {$ts / $openReps}] [file size $qvFile] [file size $sqlFile]
}

proc bench::report {} {
    variable results
    set fmt "%-28s %8s %10s %10s %8s %12s %12s"
    puts [format $fmt workload rows "Qvtcl s" "SQLite s" SQL/Qv "Qvtcl bytes" "SQLite bytes"]
    puts [string repeat - 94]
    dict for {label r} $results {
        lassign $r n tq ts bq bs
        set ratio [expr {$tq > 0 ? $ts / $tq : 0}]
        puts [format $fmt $label $n [format %.6f $tq] [format %.6f $ts] \
                  [format %.2f $ratio] $bq $bs]
    }
    puts "Row 3 reads the given number of random rows of the full file; row 5"
    puts "gives the mean of one change and the mean growth of the file per commit;"
    puts "row 6 the mean of one open, read and close."
}

proc bench::main {argv} {
    variable rows
    variable runs
    variable dir
    variable sqlitesync
    parseArgs $argv
    set qvFile [file join $dir bench.qv]
    set sqlFile [file join $dir bench.sqlite]
    puts "Qvtcl [package present Qvtcl], SQLite [sqlite3 -version],\
          Tcl [info patchlevel]; $rows rows, best of $runs run(s), in $dir\
          (SQLite synchronous: [expr {$sqlitesync eq "" ? "default" : $sqlitesync}])"
    generate
    for {set run 0} {$run < $runs} {incr run} {
        file delete -force $qvFile $sqlFile $sqlFile-journal
        workloadAppend $qvFile $sqlFile
        workloadReadAll $qvFile $sqlFile
        workloadRandom $qvFile $sqlFile
        workloadUpdateAll $qvFile $sqlFile
        workloadChangeOne $qvFile $sqlFile
        workloadOpenFirst $qvFile $sqlFile
    }
    report
}

if {[catch {bench::main $argv} msg]} {
    puts stderr $msg
    exit 1
}
