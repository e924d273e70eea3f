# A short tour of the Qvtcl package: it creates a datafile, defines views with
# every value type and a subview, adds rows, commits, reopens the file
# read-only and prints what it finds, queries it with qv::select and object
# views, then shows rollback and a copy made through a channel. Run it with
# the package on the Tcl library path:
#   TCLLIBPATH=build/tcl tclsh tcl/demo.tcl ?datafile?
# Without an argument the datafile is a temporary file, removed at the end.

package require Qvtcl

if {$argc > 0} {
    set dataFile [lindex $argv 0]
    set temporary 0
    file delete -- $dataFile
} else {
    close [file tempfile dataFile qvtcl-demo.dat]
    set temporary 1
}

proc section {title} {
    puts "\n== $title"
}

section "Creating $dataFile"
qv::file open db $dataFile
qv::view layout db.people {name age:I born:L height:F weight:D photo:B {pets {name kind}}}
qv::view layout db.ages {age:I name}

set people {
    Alice 34 407548800000 1.68 61.5 {Tom cat Rex dog}
    Bob   27 628905600000 1.82 80.25 {}
    Carol 45 60825600000  1.59 55.0 {Kiki parrot}
}
foreach {name age born height weight pets} $people {
    set photo [binary format a*cc4 $name 0 {1 128 255 7}]
    set row [qv::row append db.people name $name age $age born $born \
                 height $height weight $weight photo $photo]
    foreach {pet kind} $pets {
        qv::row append $row.pets name $pet kind $kind
    }
    qv::view locate db.ages -force $age $name
}
puts "views: [qv::file views db]"
puts "people rows: [qv::view size db.people]"
qv::file commit db
qv::file close db
puts "committed [file size $dataFile] bytes; the data ends at [qv::file end $dataFile]"

section "Reading it back"
qv::file open db $dataFile -readonly
puts "layout: [qv::view layout db]"
qv::loop c db.people {
    lassign [qv::get $c name age born height weight] name age born height weight
    set photo [qv::get $c photo]
    set petNames {}
    qv::loop p $c.pets {lappend petNames [qv::get $p name]([qv::get $p kind])}
    puts [format "%-6s age %2d born (ms) %13ld height %.2f weight %6.2f photo %2d bytes (%s) pets: %s" \
              $name $age $born $height $weight [string length $photo] \
              [binary encode hex [string range $photo end-4 end]] \
              [expr {[llength $petNames] ? [join $petNames {, }] : "none"}]]
}
set order {}
qv::loop c db.ages {lappend order "[qv::get $c name] [qv::get $c age]"}
puts "sorted by age: [join $order {; }]"
puts "the 45-year-old is at row [qv::view locate db.ages 45] of ages"

section "Queries and object views"
puts "people over 30, by name: rows [qv::select db.people -min age 31 -sort name]"
puts "names with an o: rows [qv::select db.people -globnc name *o*]"
set people [qv::view open db.people]
set pets [$people view flatten pets]
$pets loop i {puts "  [$pets get $i name] has a [$pets get $i kind]"}
set byAge [$people select -rsort age]
set oldest {}
$byAge loop i {lappend oldest [$byAge get $i name]}
puts "oldest first: [join $oldest {, }]"
$byAge close
$pets close
$people close
qv::file close db

section "Rollback"
qv::file open db $dataFile -nocommit
qv::set db.people!1 name Robert
puts "changed:     [qv::get db.people!1 name]"
qv::file rollback db
puts "rolled back: [qv::get db.people!1 name]"

section "A copy through a channel"
close [file tempfile copyFile qvtcl-demo.bin]
set channel [open $copyFile w]
qv::file save db $channel
close $channel
qv::file open copy
set channel [open $copyFile r]
qv::file load copy $channel
close $channel
puts "copy in memory: [qv::view size copy.people] people, first [qv::get copy.people!0 name]"
qv::file close copy
qv::file close db
file delete -- $copyFile

if {$temporary} {
    file delete -- $dataFile
}
puts "\ndone"
