# Runs one tcltest file of the Tcl binding with the built package on auto_path:
#   tclsh all.tcl file.test packagedir
# It prints a closing line "name: N passed, N failed, N skipped" and exits
# non-zero when a case failed, the file stopped with an error, or it never
# reported its results.

if {[llength $argv] != 2} {
    puts stderr "usage: tclsh all.tcl file.test packagedir"
    exit 2
}
# The test files run at global level, so this driver keeps its own state in
# a namespace of its own.
namespace eval ::qvtclrun {
    variable report {}
    lassign $::argv testFile packageDir
    variable name [file rootname [file tail $testFile]]
    variable testFile [file normalize $testFile]
}
set auto_path [linsert $auto_path 0 [file normalize [lindex $argv 1]]]

package require tcltest 2.2
tcltest::configure -testdir [file dirname $::qvtclrun::testFile] \
    -tmpdir [pwd] -verbose e

# cleanupTests hands its counts to this hook instead of only printing them.
proc tcltest::ReportToParent {total passed skipped failed because newfiles} {
    set ::qvtclrun::report [list $total $passed $skipped $failed]
}

if {[catch {uplevel #0 [list source $::qvtclrun::testFile]} message]} {
    puts "$::qvtclrun::name: error in the test file: $message"
    puts $::errorInfo
    exit 1
}
namespace eval ::qvtclrun {
    if {$report eq {}} {
        puts "$name: the test file did not call cleanupTests"
        exit 1
    }
    lassign $report total passed skipped failed
    puts "$name: $passed passed, $failed failed, $skipped skipped"
    exit [expr {$failed > 0 || $total == 0}]
}
