# An address book: people with a nested view of phone numbers, kept in a
# datafile, searched and changed, then reopened to show that it persisted.
#   TCLLIBPATH=build/tcl tclsh examples/addressbook.tcl ?datafile?
package require Qvtcl

set file [expr {$argc > 0 ? [lindex $argv 0] : "addressbook.dat"}]
file delete -- $file

qv::file open book $file
qv::view layout book.people {name email {phones {kind number}}}

foreach {name email phones} {
    "Ann Lee"   ann@example.org   {home 555-0100 work 555-0199}
    "Bo Chen"   bo@example.org    {mobile 555-0142}
    "Cy Varga"  cy@example.org    {}
} {
    set person [qv::row append book.people name $name email $email]
    foreach {kind number} $phones {
        qv::row append $person.phones kind $kind number $number
    }
}
qv::file commit book

# Who can be reached at work? Subviews are walked with their own cursors.
qv::loop person book.people {
    qv::loop phone $person.phones {
        if {[qv::get $phone kind] eq "work"} {
            puts "[qv::get $person name] at work: [qv::get $phone number]"
        }
    }
}

# Bo gets a second number; Cy moves away.
qv::loop person book.people {
    switch -- [qv::get $person name] {
        "Bo Chen" { qv::row append $person.phones kind home number 555-0177 }
        "Cy Varga" { set gone $person }
    }
}
qv::row delete $gone
qv::file close book

# Reopened read-only: the changes were committed when the book was closed.
qv::file open book $file -readonly
puts "layout: [qv::view layout book.people]"
qv::loop person book.people {
    set numbers {}
    qv::loop phone $person.phones {
        lappend numbers "[qv::get $phone kind] [qv::get $phone number]"
    }
    puts "[qv::get $person name] <[qv::get $person email]>: [join $numbers {, }]"
}
if {[qv::view size book.people] != 2 || [qv::view size book.people!1.phones] != 2} {
    error "the address book did not persist as expected"
}
qv::file close book
file delete -- $file
