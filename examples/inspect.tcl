# Inspecting a datafile without changing it: opened read-only, the script
# lists its views with their layouts and row counts and prints the first
# rows of each, subviews as row counts. Without an argument it first writes
# a small sample file to inspect.
#   TCLLIBPATH=build/tcl tclsh examples/inspect.tcl ?datafile?
package require Qvtcl

if {$argc > 0} {
    set file [lindex $argv 0]
    set sample 0
} else {
    set file inspect-sample.dat
    set sample 1
    file delete -- $file
    qv::file open db $file
    qv::view layout db.cities {name country population:I {districts {name}}}
    foreach {name country population districts} {
        Lyon France 522250 {Croix-Rousse Confluence}
        Porto Portugal 231800 {Ribeira}
    } {
        set city [qv::row append db.cities name $name country $country \
                      population $population]
        foreach district $districts {
            qv::row append $city.districts name $district
        }
    }
    qv::view layout db.notes {text stamp:L}
    qv::row append db.notes text "sample written by inspect.tcl" stamp 0
    qv::file close db
}

set before [file mtime $file]
set size [file size $file]
qv::file open db $file -readonly
puts "$file: $size bytes, datafile ends at [qv::file end $file]"
foreach view [qv::file views db] {
    set rows [qv::view size db.$view]
    puts "view $view: $rows rows, properties [qv::view properties db.$view]"
    qv::loop row db.$view 0 [expr {min($rows, 5)}] {
        puts "  [qv::get $row]"
    }
}

# A read-only storage refuses to commit, and the file stays as it was.
if {![catch {qv::file commit db} message]} {
    error "a read-only storage committed"
}
puts "commit refused: $message"
qv::file close db
if {[file size $file] != $size || [file mtime $file] != $before} {
    error "the file changed"
}
if {$sample} {
    file delete -- $file
}
