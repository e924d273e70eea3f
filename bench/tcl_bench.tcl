# Runs the same workloads through Qvtcl and through SQLite's Tcl package, on
# the same generated rows, and prints tables of times, bytes written and file
# sizes. SQLite runs twice: with its default rollback journal, and with a
# write-ahead log (journal_mode=WAL, synchronous=FULL), which is as durable
# per commit.
#
#   tclsh tcl_bench.tcl ?-rows N? ?-runs R? ?-dir DIR? ?-sqlitesync MODE? ?-bigopen 0|1?
#
# With -runs R the whole sequence runs R times and the tables show each
# system's best time per workload; Qvtcl runs first in even runs, SQLite in
# odd ones. Every workload checks every value it read or wrote against the
# generated data and stops the run with "CHECK FAILED" on any mismatch.
#
# Besides the N-row files, the workloads use files of N/2, 5N and (with
# -bigopen 1) 50N rows, built once before the first run: 100000, 1000000 and
# 10000000 rows at the default N of 200000.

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
    variable bigopen 0
    variable randomReads 10000
    variable openReps 20
    variable oneChangeReps 10
    variable results {}
    variable haveIo [file readable /proc/self/io]
    variable systems {qv Qvtcl sql SQLite wal "SQLite WAL"}
}

proc bench::parseArgs {argv} {
    variable rows
    variable runs
    variable dir
    variable sqlitesync
    variable bigopen
    if {[llength $argv] % 2 != 0} {
        usage "options come in pairs; use -rows N, -runs R, -dir DIR,\
               -sqlitesync MODE, -bigopen 0|1"
    }
    foreach {opt val} $argv {
        switch -- $opt {
            -rows { set rows $val }
            -runs { set runs $val }
            -dir { set dir $val }
            -sqlitesync { set sqlitesync $val }
            -bigopen { set bigopen $val }
            default {
                usage "unknown option \"$opt\"; use -rows N, -runs R, -dir DIR,\
                       -sqlitesync MODE, -bigopen 0|1"
            }
        }
    }
    if {![string is integer -strict $rows] || $rows < 100} {
        usage "the row count must be an integer of at least 100, not \"$rows\""
    }
    if {![string is integer -strict $runs] || $runs < 1} {
        usage "the number of runs must be a positive integer, not \"$runs\""
    }
    if {$bigopen ni {0 1}} {
        usage "-bigopen must be 0 or 1, not \"$bigopen\""
    }
    if {[string tolower $sqlitesync] ni {"" full normal off extra 0 1 2 3}} {
        usage "-sqlitesync must be full, normal, off or extra, not \"$sqlitesync\""
    }
    if {$dir eq ""} {
        set dir [file join [pwd] bench-data]
    }
    file mkdir $dir
}

# Errors of the benchmark itself, printed without a trace: a wrong option,
# and a failed check.
proc bench::usage {msg} {
    return -code error -errorcode {BENCH USAGE} $msg
}

proc bench::fail {msg} {
    return -code error -errorcode {BENCH CHECK} "CHECK FAILED: $msg"
}

proc bench::expectEqual {what got want} {
    if {$got != $want} {
        fail "$what: got $got, expected $want"
    }
}

# Fails unless the values read of row k are the ones generated: the int and
# the double compared as numbers, the string as a string.
proc bench::expectRow {who k got want} {
    lassign $got gi gs gd
    lassign $want wi ws wd
    if {[llength $got] != 3 || $gi != $wi || $gs ne $ws || $gd != $wd} {
        fail "$who: row $k holds {$got}, expected {$want}"
    }
}

# A 31-bit linear congruential generator, so that every run on every machine
# generates the same rows.
proc bench::rand {} {
    variable seed
    set seed [expr {($seed * 1103515245 + 12345) & 0x7fffffff}]
}

# The rows. bigInts, bigStrs and bigDbls hold the 5N rows of the large
# files; ints, strs and dbls are their first N, the rows of the N-row
# workloads, and flat the same N rows as one list i s d i s d ...; newInts
# are the ints of the update workload and picks the row numbers of the
# random reads. Files of more than 5N rows repeat the 5N rows.
proc bench::generate {} {
    variable rows
    variable randomReads
    variable seed 20240601
    variable bigInts {}
    variable bigStrs {}
    variable bigDbls {}
    variable ints
    variable strs
    variable dbls
    variable flat {}
    variable newInts {}
    variable picks {}
    set letters abcdefghijklmnopqrstuvwxyz
    set pool ""
    for {set k 0} {$k < 65536} {incr k} {
        append pool [string index $letters [expr {[rand] % 26}]]
    }
    set bigRows [expr {5 * $rows}]
    for {set r 0} {$r < $bigRows} {incr r} {
        lappend bigInts [expr {[rand] % 2000001 - 1000000}]
        set len [expr {10 + [rand] % 31}]
        set off [expr {[rand] % (65536 - $len)}]
        lappend bigStrs [string range $pool $off [expr {$off + $len - 1}]]
        lappend bigDbls [expr {[rand] / 2147483648.0 * 1000.0}]
    }
    set ints [lrange $bigInts 0 $rows-1]
    set strs [lrange $bigStrs 0 $rows-1]
    set dbls [lrange $bigDbls 0 $rows-1]
    foreach i $ints s $strs d $dbls {
        lappend flat $i $s $d
        lappend newInts [expr {[rand] % 65536}]
    }
    for {set k 0} {$k < $randomReads} {incr k} {
        lappend picks [expr {[rand] % $rows}]
    }
}

# The order of the systems in a run: Qvtcl first in even runs, SQLite first
# in odd ones.
proc bench::order {run} {
    expr {$run % 2 == 0 ? {qv sql wal} : {sql wal qv}}
}

proc bench::who {sys} {
    variable systems
    dict get $systems $sys
}

# The datafile of a system for a file name base.
proc bench::dataFile {sys base} {
    variable dir
    switch -- $sys {
        qv { file join $dir $base.qv }
        sql { file join $dir $base.sqlite }
        wal { file join $dir $base-wal.sqlite }
    }
}

proc bench::removeFiles {file} {
    file delete -force $file $file-journal $file-wal $file-shm
}

# The bytes a system keeps on disk for a datafile: for SQLite with its
# rollback journal and write-ahead log, where they exist.
proc bench::diskSize {file} {
    set size 0
    foreach f [list $file $file-journal $file-wal] {
        if {[file exists $f]} {
            incr size [file size $f]
        }
    }
    return $size
}

# The process's write counters: wchar, the bytes passed to write calls, and
# write_bytes, the bytes of file pages it dirtied for the disk. Both are
# empty where /proc/self/io cannot be read.
proc bench::ioCounters {} {
    variable haveIo
    if {!$haveIo} {
        return {"" ""}
    }
    set f [open /proc/self/io r]
    set text [read $f]
    close $f
    if {![regexp {wchar:\s*(\d+)} $text - wchar] ||
        ![regexp {write_bytes:\s*(\d+)} $text - disk]} {
        return {"" ""}
    }
    list $wchar $disk
}

proc bench::timed {script} {
    set t0 [clock microseconds]
    uplevel 1 $script
    expr {([clock microseconds] - $t0) / 1e6}
}

# Runs the script in the caller's frame; returns its seconds and the growth
# of the two write counters meanwhile (read outside the timed part).
proc bench::measure {script} {
    lassign [ioCounters] w0 b0
    set t0 [clock microseconds]
    uplevel 1 $script
    set t1 [clock microseconds]
    lassign [ioCounters] w1 b1
    set secs [expr {($t1 - $t0) / 1e6}]
    if {$w0 eq "" || $w1 eq ""} {
        return [list $secs "" ""]
    }
    list $secs [expr {$w1 - $w0}] [expr {$b1 - $b0}]
}

# Keeps one system's result of one workload: the best seconds over the runs
# (n/a when the workload cannot run), and the bytes written (wchar,
# write_bytes) and file size of the last run.
proc bench::record {label n sys secs {wchar ""} {disk ""} {size ""}} {
    variable results
    set key [list $label $n]
    if {[dict exists $results $key $sys]} {
        set best [lindex [dict get $results $key $sys] 0]
        if {$best ne "n/a" && $secs ne "n/a"} {
            set secs [expr {min($secs, $best)}]
        }
    }
    dict set results $key $sys [list $secs $wchar $disk $size]
}

# Reading whole files back, outside the timed parts.

# Checks that the view data of a Qvtcl file holds exactly the given rows;
# kind is plain for a view of rows, blocked for a view of blocks.
proc bench::verifyQv {file kind wantInts wantStrs wantDbls} {
    set who "Qvtcl ($kind) [file tail $file]"
    qv::file open db $file -readonly
    if {$kind eq "plain"} {
        expectEqual "$who: rows" [qv::view size db.data] [llength $wantInts]
        set k 0
        qv::loop c db.data {
            lassign [qv::get $c i s d] i s d
            if {$i != [lindex $wantInts $k] || $s ne [lindex $wantStrs $k] ||
                $d != [lindex $wantDbls $k]} {
                expectRow $who $k [list $i $s $d] \
                    [list [lindex $wantInts $k] [lindex $wantStrs $k] [lindex $wantDbls $k]]
            }
            incr k
        }
    } else {
        set o [qv::view open db.data]
        set b [$o view blocked]
        expectEqual "$who: rows" [$b size] [llength $wantInts]
        $b loop k {
            lassign [$b get $k i s d] i s d
            if {$i != [lindex $wantInts $k] || $s ne [lindex $wantStrs $k] ||
                $d != [lindex $wantDbls $k]} {
                expectRow $who $k [list $i $s $d] \
                    [list [lindex $wantInts $k] [lindex $wantStrs $k] [lindex $wantDbls $k]]
            }
        }
        $b close
        $o close
    }
    qv::file close db
}

proc bench::verifySql {sys file wantInts wantStrs wantDbls} {
    set who "[who $sys] [file tail $file]"
    sqlOpen $sys $file -readonly 1
    expectEqual "$who: rows" [sdb eval {SELECT count(*) FROM data}] [llength $wantInts]
    set k 0
    sdb eval {SELECT rowid, i, s, d FROM data ORDER BY rowid} {
        expectEqual "$who: rowid of row $k" $rowid [expr {$k + 1}]
        if {$i != [lindex $wantInts $k] || $s ne [lindex $wantStrs $k] ||
            $d != [lindex $wantDbls $k]} {
            expectRow $who $k [list $i $s $d] \
                [list [lindex $wantInts $k] [lindex $wantStrs $k] [lindex $wantDbls $k]]
        }
        incr k
    }
    sdb close
}

proc bench::verify {sys file wantInts wantStrs wantDbls {kind plain}} {
    if {$sys eq "qv"} {
        verifyQv $file $kind $wantInts $wantStrs $wantDbls
    } else {
        verifySql $sys $file $wantInts $wantStrs $wantDbls
    }
}

# Checks a flat list i s d i s d ... against the N generated rows.
proc bench::verifyFlat {who values} {
    variable ints
    variable strs
    variable dbls
    expectEqual "$who: values in the list" [llength $values] [expr {3 * [llength $ints]}]
    set k 0
    foreach {i s d} $values {
        if {$i != [lindex $ints $k] || $s ne [lindex $strs $k] || $d != [lindex $dbls $k]} {
            expectRow $who $k [list $i $s $d] \
                [list [lindex $ints $k] [lindex $strs $k] [lindex $dbls $k]]
        }
        incr k
    }
}

# The result of a timed read loop, {rows bad first}: rows read, rows that
# differ from the generated ones, and the first of those.
proc bench::expectLoop {who result wantRows} {
    lassign $result n bad first
    expectEqual "$who: rows read" $n $wantRows
    if {$bad > 0} {
        fail "$who: $bad rows differ from the generated ones, the first is row $first"
    }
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

proc bench::qvBulkAppend {file} {
    variable flat
    qv::file open db $file
    qv::view layout db.data {i:I s d:D}
    set n [qv::bulk append db.data {i s d} $flat]
    qv::file commit db
    return $n
}

proc bench::qvReadAll {file} {
    variable ints
    variable strs
    variable dbls
    qv::file open db $file
    set k 0
    set bad 0
    set first -1
    qv::loop c db.data {
        lassign [qv::get $c i s d] i s d
        if {$i != [lindex $ints $k] || $s ne [lindex $strs $k] || $d != [lindex $dbls $k]} {
            if {$bad == 0} { set first $k }
            incr bad
        }
        incr k
    }
    list $k $bad $first
}

proc bench::qvBulkRead {file} {
    qv::file open db $file
    qv::bulk get db.data 0 -1 i s d
}

proc bench::qvRandom {} {
    variable picks
    variable ints
    variable strs
    variable dbls
    set n 0
    set bad 0
    set first -1
    foreach r $picks {
        lassign [qv::get db.data!$r i s d] i s d
        if {$i != [lindex $ints $r] || $s ne [lindex $strs $r] || $d != [lindex $dbls $r]} {
            if {$bad == 0} { set first $r }
            incr bad
        }
        incr n
    }
    list $n $bad $first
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

proc bench::qvChangeOneBlocked {b row value} {
    $b set $row i $value
    qv::file commit db
}

proc bench::qvOpenFirst {file} {
    qv::file open db $file -readonly
    set first [qv::get db.data!0 i s d]
    qv::file close db
    return $first
}

proc bench::qvAppendInMemory {} {
    variable ints
    variable strs
    variable dbls
    qv::file open mem
    qv::view layout mem.data {i:I s d:D}
    foreach i $ints s $strs d $dbls {
        qv::row append mem.data i $i s $s d $d
    }
}

# The same loop keeping the rows in plain Tcl lists, one per property.
proc bench::listAppend {} {
    variable ints
    variable strs
    variable dbls
    set li {}
    set ls {}
    set ld {}
    foreach i $ints s $strs d $dbls {
        lappend li $i
        lappend ls $s
        lappend ld $d
    }
    list $li $ls $ld
}

# The SQLite side, written as its users would: one transaction around bulk work,
# statements with Tcl variables (prepared once and cached by the package),
# and rowid for row numbers. sys is sql for the rollback journal, wal for
# the write-ahead log.

proc bench::sqlOpen {sys file args} {
    variable sqlitesync
    sqlite3 sdb $file {*}$args
    if {$sqlitesync ne ""} {
        sdb eval "PRAGMA synchronous = $sqlitesync"
    } elseif {$sys eq "wal"} {
        sdb eval {PRAGMA synchronous = FULL}
    }
}

proc bench::sqlCreate {sys file} {
    sqlOpen $sys $file
    if {$sys eq "wal"} {
        set mode [sdb eval {PRAGMA journal_mode = WAL}]
        if {$mode ne "wal"} {
            fail "SQLite: journal_mode is $mode after asking for WAL"
        }
    }
    sdb eval {CREATE TABLE data(i INTEGER, s TEXT, d REAL)}
}

proc bench::sqlAppend {sys file} {
    variable ints
    variable strs
    variable dbls
    sqlCreate $sys $file
    sdb transaction {
        foreach i $ints s $strs d $dbls {
            sdb eval {INSERT INTO data(i, s, d) VALUES($i, $s, $d)}
        }
    }
}

proc bench::sqlReadAll {sys file} {
    variable ints
    variable strs
    variable dbls
    sqlOpen $sys $file
    set k 0
    set bad 0
    set first -1
    sdb eval {SELECT i, s, d FROM data ORDER BY rowid} {
        if {$i != [lindex $ints $k] || $s ne [lindex $strs $k] || $d != [lindex $dbls $k]} {
            if {$bad == 0} { set first $k }
            incr bad
        }
        incr k
    }
    list $k $bad $first
}

proc bench::sqlBulkRead {sys file} {
    sqlOpen $sys $file
    sdb eval {SELECT i, s, d FROM data ORDER BY rowid}
}

proc bench::sqlRandom {} {
    variable picks
    variable ints
    variable strs
    variable dbls
    set n 0
    set bad 0
    set first -1
    foreach r $picks {
        set id [expr {$r + 1}]
        lassign [sdb eval {SELECT i, s, d FROM data WHERE rowid = $id}] i s d
        if {$i != [lindex $ints $r] || $s ne [lindex $strs $r] || $d != [lindex $dbls $r]} {
            if {$bad == 0} { set first $r }
            incr bad
        }
        incr n
    }
    list $n $bad $first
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

proc bench::sqlOpenFirst {sys file} {
    sqlOpen $sys $file -readonly 1
    set first [sdb eval {SELECT i, s, d FROM data WHERE rowid = 1}]
    sdb close
    return $first
}

# The files of N/2, 5N and 50N rows, built once and used by every run:
# row r holds generated row r modulo 5N. The 5N-row files take the changes
# of workload 5 in every run, so their expected ints live in bigNow.

proc bench::appendLoops {n script} {
    variable bigInts
    variable bigStrs
    variable bigDbls
    set chunk [llength $bigInts]
    for {set left $n} {$left > 0} {incr left -$chunk} {
        set last [expr {min($left, $chunk) - 1}]
        uplevel 1 [list foreach i [lrange $bigInts 0 $last] s [lrange $bigStrs 0 $last] \
                       d [lrange $bigDbls 0 $last] $script]
    }
}

proc bench::buildQv {file n kind} {
    removeFiles $file
    qv::file open db $file
    if {$kind eq "plain"} {
        qv::view layout db.data {i:I s d:D}
        appendLoops $n { qv::row append db.data i $i s $s d $d }
    } else {
        qv::view layout db.data {{_B {i:I s d:D}}}
        set o [qv::view open db.data]
        set b [$o view blocked]
        appendLoops $n { $b insert end i $i s $s d $d }
        $b close
        $o close
    }
    qv::file close db
}

proc bench::buildSql {file n} {
    removeFiles $file
    sqlCreate sql $file
    sdb transaction {
        appendLoops $n { sdb eval {INSERT INTO data(i, s, d) VALUES($i, $s, $d)} }
    }
    sdb close
}

# The same rows in WAL mode: a copy of the rollback-journal file, switched.
proc bench::copyToWal {from to} {
    removeFiles $to
    file copy $from $to
    sqlOpen wal $to
    set mode [sdb eval {PRAGMA journal_mode = WAL}]
    sdb close
    if {$mode ne "wal"} {
        fail "SQLite: journal_mode is $mode after asking for WAL"
    }
}

# Checks the row count, the first and the last row of a built file.
proc bench::checkBuilt {sys file n {kind plain}} {
    variable bigInts
    variable bigStrs
    variable bigDbls
    set last [expr {($n - 1) % [llength $bigInts]}]
    set wantLast [list [lindex $bigInts $last] [lindex $bigStrs $last] [lindex $bigDbls $last]]
    set wantFirst [list [lindex $bigInts 0] [lindex $bigStrs 0] [lindex $bigDbls 0]]
    set who "[who $sys] [file tail $file]"
    if {$sys eq "qv"} {
        qv::file open db $file -readonly
        if {$kind eq "plain"} {
            set count [qv::view size db.data]
            set first [qv::get db.data!0 i s d]
            set final [qv::get db.data![expr {$n - 1}] i s d]
        } else {
            set o [qv::view open db.data]
            set b [$o view blocked]
            set count [$b size]
            set first [$b get 0 i s d]
            set final [$b get end i s d]
            $b close
            $o close
        }
        qv::file close db
    } else {
        sqlOpen $sys $file -readonly 1
        set count [sdb eval {SELECT count(*) FROM data}]
        set first [sdb eval {SELECT i, s, d FROM data WHERE rowid = 1}]
        set final [sdb eval {SELECT i, s, d FROM data WHERE rowid = $n}]
        sdb close
    }
    expectEqual "$who: rows" $count $n
    expectRow $who 0 $first $wantFirst
    expectRow $who [expr {$n - 1}] $final $wantLast
}

proc bench::buildFiles {} {
    variable rows
    variable bigopen
    variable bigInts
    variable bigNow $bigInts
    variable openPoints [list open-small [expr {$rows / 2}] open-big [expr {5 * $rows}]]
    if {$bigopen} {
        lappend openPoints open-huge [expr {50 * $rows}]
    }
    foreach {base n} $openPoints {
        set t [timed {
            buildQv [dataFile qv $base] $n plain
            buildSql [dataFile sql $base] $n
            copyToWal [dataFile sql $base] [dataFile wal $base]
        }]
        foreach sys {qv sql wal} {
            checkBuilt $sys [dataFile $sys $base] $n
        }
        puts [format "built the %d-row files in %.1f s" $n $t]
    }
    set n [expr {5 * $rows}]
    set t [timed { buildQv [dataFile qv blocked] $n blocked }]
    checkBuilt qv [dataFile qv blocked] $n blocked
    puts [format "built the %d-row blocked view in %.1f s" $n $t]
    # Written pages still on their way to the disk would be flushed by the
    # first timed commit.
    exec sync
}

# The workloads, each through every system in the run's order.

proc bench::workloadAppend {run} {
    variable rows
    variable ints
    variable strs
    variable dbls
    foreach sys [order $run] {
        set file [dataFile $sys bench]
        removeFiles $file
        if {$sys eq "qv"} {
            lassign [measure { qvAppend $file }] t w b
            qv::file close db
        } else {
            lassign [measure { sqlAppend $sys $file }] t w b
            sdb close
        }
        verify $sys $file $ints $strs $dbls
        record "1 append + commit" $rows $sys $t $w $b [diskSize $file]
    }
}

# SQLite has no bulk insert beyond the loop of workload 1: the report shows
# its times of workload 1 beside this one.
proc bench::workloadBulkAppend {run} {
    variable rows
    variable ints
    variable strs
    variable dbls
    set label "1b qv::bulk append + commit"
    if {[info commands ::qv::bulk] eq ""} {
        record $label $rows qv n/a
        return
    }
    set file [dataFile qv bench-bulk]
    removeFiles $file
    lassign [measure { set n [qvBulkAppend $file] }] t w b
    qv::file close db
    expectEqual "Qvtcl qv::bulk append: its result" $n $rows
    verify qv $file $ints $strs $dbls
    record $label $rows qv $t $w $b [diskSize $file]
}

proc bench::workloadReadAll {run} {
    variable rows
    foreach sys [order $run] {
        set file [dataFile $sys bench]
        if {$sys eq "qv"} {
            set t [timed { set got [qvReadAll $file] }]
            qv::file close db
        } else {
            set t [timed { set got [sqlReadAll $sys $file] }]
            sdb close
        }
        expectLoop "[who $sys] read all" $got $rows
        record "2 reopen + read all, per row" $rows $sys $t "" "" [diskSize $file]
    }
}

proc bench::workloadBulkRead {run} {
    variable rows
    set label "3 reopen + read all, one call"
    foreach sys [order $run] {
        set file [dataFile $sys bench]
        if {$sys eq "qv"} {
            if {[info commands ::qv::bulk] eq ""} {
                record $label $rows qv n/a
                continue
            }
            set t [timed { set values [qvBulkRead $file] }]
            qv::file close db
        } else {
            set t [timed { set values [sqlBulkRead $sys $file] }]
            sdb close
        }
        verifyFlat "[who $sys] read all in one call" $values
        unset values
        record $label $rows $sys $t "" "" [diskSize $file]
    }
}

proc bench::workloadRandom {run} {
    variable randomReads
    foreach sys [order $run] {
        set file [dataFile $sys bench]
        if {$sys eq "qv"} {
            qv::file open db $file
            set t [timed { set got [qvRandom] }]
            qv::file close db
        } else {
            sqlOpen $sys $file
            set t [timed { set got [sqlRandom] }]
            sdb close
        }
        expectLoop "[who $sys] random reads" $got $randomReads
        record "4 read random rows" $randomReads $sys $t "" "" [diskSize $file]
    }
}

# Changes one int in each of a few rows in the middle of the 5N-row files,
# one commit per change; records the mean time, the mean bytes written and
# the mean growth of the files per commit, then checks every row. The
# blocked view takes the same changes right after the plain one (workload
# 5b, Qvtcl only: the report shows SQLite's results of workload 5 beside it).
proc bench::workloadChangeOne {run} {
    variable rows
    variable oneChangeReps
    variable bigNow
    variable bigStrs
    variable bigDbls
    variable haveIo
    set n [expr {5 * $rows}]
    set changes {}
    for {set k 0} {$k < $oneChangeReps} {incr k} {
        set serial [expr {$run * $oneChangeReps + $k}]
        set row [expr {($n / 2 + $serial * 7) % $n}]
        set value [expr {-424242 - $serial}]
        lappend changes $row $value
        lset bigNow $row $value
    }
    foreach sys [string map {qv "qv blocked"} [order $run]] {
        set tsum 0.0
        set wsum 0
        set dsum 0
        if {$sys eq "blocked"} {
            set file [dataFile qv blocked]
            qv::file open db $file
            set o [qv::view open db.data]
            set b [$o view blocked]
        } elseif {$sys eq "qv"} {
            set file [dataFile qv open-big]
            qv::file open db $file
        } else {
            set file [dataFile $sys open-big]
            sqlOpen $sys $file
        }
        set before [diskSize $file]
        foreach {row value} $changes {
            switch -- $sys {
                blocked { lassign [measure { qvChangeOneBlocked $b $row $value }] t w d }
                qv { lassign [measure { qvChangeOne $row $value }] t w d }
                default { lassign [measure { sqlChangeOne $row $value }] t w d }
            }
            set tsum [expr {$tsum + $t}]
            if {$haveIo} {
                incr wsum $w
                incr dsum $d
            }
        }
        set growth [expr {([diskSize $file] - $before) / $oneChangeReps}]
        if {$sys eq "blocked"} {
            $b close
            $o close
        }
        if {$sys in {qv blocked}} {
            qv::file close db
        } else {
            sdb close
        }
        set wchar ""
        set dirtied ""
        if {$haveIo} {
            set wchar [expr {$wsum / $oneChangeReps}]
            set dirtied [expr {$dsum / $oneChangeReps}]
        }
        if {$sys eq "blocked"} {
            verify qv $file $bigNow $bigStrs $bigDbls blocked
            set label "5b change one value + commit, blocked"
            set sys qv
        } else {
            verify $sys $file $bigNow $bigStrs $bigDbls
            set label "5 change one value + commit"
        }
        record $label $n $sys [expr {$tsum / $oneChangeReps}] $wchar $dirtied "+$growth"
    }
}

proc bench::workloadOpenFirst {run} {
    variable openReps
    variable openPoints
    variable bigInts
    variable bigStrs
    variable bigDbls
    set want [list [lindex $bigInts 0] [lindex $bigStrs 0] [lindex $bigDbls 0]]
    foreach {base n} $openPoints {
        foreach sys [order $run] {
            set file [dataFile $sys $base]
            set who "[who $sys] first row of [file tail $file]"
            if {$sys eq "qv"} {
                set t [timed {
                    for {set k 0} {$k < $openReps} {incr k} {
                        expectRow $who 0 [qvOpenFirst $file] $want
                    }
                }]
            } else {
                set t [timed {
                    for {set k 0} {$k < $openReps} {incr k} {
                        expectRow $who 0 [sqlOpenFirst $sys $file] $want
                    }
                }]
            }
            record "6 open + read first row" $n $sys [expr {$t / $openReps}] "" "" \
                [diskSize $file]
        }
    }
}

# Appends the N rows to an in-memory view and, with the same loop, to plain
# Tcl lists; the two times go in the Qvtcl and lists columns.
proc bench::workloadListAppend {run} {
    variable rows
    variable ints
    variable strs
    variable dbls
    set order [expr {$run % 2 == 0 ? {qv lists} : {lists qv}}]
    foreach sys $order {
        if {$sys eq "qv"} {
            set t [timed { qvAppendInMemory }]
            expectEqual "Qvtcl in-memory rows" [qv::view size mem.data] $rows
            set k 0
            qv::loop c mem.data {
                expectRow "Qvtcl in-memory view" $k [qv::get $c i s d] \
                    [list [lindex $ints $k] [lindex $strs $k] [lindex $dbls $k]]
                incr k
            }
            qv::file close mem
        } else {
            set t [timed { set lists [listAppend] }]
            lassign $lists li ls ld
            expectEqual "Tcl lists: rows" [llength $li] $rows
            for {set k 0} {$k < $rows} {incr k} {
                expectRow "Tcl lists" $k \
                    [list [lindex $li $k] [lindex $ls $k] [lindex $ld $k]] \
                    [list [lindex $ints $k] [lindex $strs $k] [lindex $dbls $k]]
            }
            unset lists li ls ld
        }
        record "7 append, no commit, vs Tcl lists" $rows $sys $t
    }
}

proc bench::workloadUpdateAll {run} {
    variable rows
    variable newInts
    variable strs
    variable dbls
    foreach sys [order $run] {
        set file [dataFile $sys bench]
        if {$sys eq "qv"} {
            qv::file open db $file
            lassign [measure { qvUpdateAll }] t w b
            qv::file close db
        } else {
            sqlOpen $sys $file
            lassign [measure { sqlUpdateAll }] t w b
            sdb close
        }
        verify $sys $file $newInts $strs $dbls
        record "8 update all ints + commit" $rows $sys $t $w $b [diskSize $file]
    }
}

# The report.

proc bench::secs {r} {
    set t [lindex $r 0]
    if {$t eq "" || $t eq "n/a"} {
        return n/a
    }
    format %.6f $t
}

proc bench::ratio {num den} {
    set a [lindex $num 0]
    set b [lindex $den 0]
    if {![string is double -strict $a] || ![string is double -strict $b] || $b <= 0} {
        return n/a
    }
    format %.2f [expr {$a / $b}]
}

# The result of one system in a row of the report, empty when it has none.
proc bench::cell {r sys} {
    if {[dict exists $r $sys]} {
        return [dict get $r $sys]
    }
    return ""
}

proc bench::field {r index} {
    set v [lindex $r $index]
    if {$v eq ""} {
        return -
    }
    return $v
}

proc bench::report {} {
    variable results
    # Workloads that run on Qvtcl only show SQLite's results of their
    # counterpart.
    set counterpart {
        "1b qv::bulk append + commit" "1 append + commit"
        "5b change one value + commit, blocked" "5 change one value + commit"
    }
    set table {}
    dict for {key r} $results {
        lassign $key label n
        if {[dict exists $counterpart $label]} {
            set other [list [dict get $counterpart $label] $n]
            foreach sys {sql wal} {
                if {[dict exists $results $other $sys]} {
                    dict set r $sys [dict get $results $other $sys]
                }
            }
        }
        dict set table $key $r
    }
    set fmt "%-38s %8s %10s %10s %10s %8s %8s"
    puts [format $fmt workload rows "Qvtcl s" "SQLite s" "WAL s" SQL/Qv WAL/Qv]
    puts [string repeat - 98]
    dict for {key r} $table {
        lassign $key label n
        if {[string match 7* $label]} continue
        set qv [cell $r qv]
        set sql [cell $r sql]
        set wal [cell $r wal]
        puts [format $fmt $label $n [secs $qv] [secs $sql] [secs $wal] \
                  [ratio $sql $qv] [ratio $wal $qv]]
    }
    puts ""
    set fmt "%-38s %12s %12s %12s %10s %10s %10s"
    puts "Bytes written (5, 5b: per commit), as passed to write calls (wchar)\
          and as file pages dirtied for the disk (write_bytes):"
    puts [format $fmt workload "Qvtcl wchar" "SQLite wchar" "WAL wchar" \
              "Qvtcl disk" "SQL disk" "WAL disk"]
    puts [string repeat - 111]
    dict for {key r} $table {
        lassign $key label n
        if {![regexp {^[158]} $label]} continue
        set cells {}
        foreach index {1 2} {
            foreach sys {qv sql wal} {
                lappend cells [field [cell $r $sys] $index]
            }
        }
        puts [format $fmt $label {*}$cells]
    }
    puts ""
    set fmt "%-38s %8s %14s %14s %14s"
    puts "Bytes on disk after the workload (5, 5b: growth per commit;\
          SQLite with its journal and log):"
    puts [format $fmt workload rows "Qvtcl" "SQLite" "SQLite WAL"]
    puts [string repeat - 92]
    dict for {key r} $table {
        lassign $key label n
        if {[string match 7* $label]} continue
        set cells {}
        foreach sys {qv sql wal} {
            lappend cells [field [cell $r $sys] 3]
        }
        puts [format $fmt $label $n {*}$cells]
    }
    puts ""
    dict for {key r} $table {
        lassign $key label n
        if {![string match 7* $label]} continue
        set q [dict get $r qv]
        set l [dict get $r lists]
        puts [format "7 append %d rows, no commit: Qvtcl %s s, plain Tcl lists %s s;\
                      Qvtcl takes %s times as long" $n [secs $q] [secs $l] [ratio $q $l]]
    }
    set opens [lsort -integer -index 1 [lmap key [dict keys $table] {
        if {[string match 6* [lindex $key 0]]} { set key } else continue
    }]]
    if {[llength $opens] > 1} {
        set low [dict get $table [lindex $opens 0]]
        set high [dict get $table [lindex $opens end]]
        set line "6 open at [lindex $opens end 1] rows against [lindex $opens 0 1] rows:"
        foreach sys {qv sql wal} {
            append line " [who $sys] [ratio [dict get $high $sys] [dict get $low $sys]]x"
        }
        puts $line
    }
    puts "Row 4 reads the given number of random rows of the N-row file; rows 5"
    puts "and 5b give the mean of one change and commit; row 6 the mean of one"
    puts "open, read and close. 1b and 5b run on Qvtcl only: their SQLite columns"
    puts "repeat 1 and 5. n/a: the command is missing from this Qvtcl."
}

proc bench::main {argv} {
    variable rows
    variable runs
    variable dir
    variable sqlitesync
    variable haveIo
    parseArgs $argv
    puts "Qvtcl [package present Qvtcl], SQLite [sqlite3 -version],\
          Tcl [info patchlevel]; $rows rows, best of $runs run(s), in $dir\
          (SQLite synchronous: [expr {$sqlitesync eq "" ? "default, WAL full" : $sqlitesync}];\
          qv::bulk [expr {[info commands ::qv::bulk] eq "" ? "missing" : "present"}][expr {
              $haveIo ? "" : "; no /proc/self/io, so no bytes written"}])"
    generate
    buildFiles
    for {set run 0} {$run < $runs} {incr run} {
        workloadAppend $run
        workloadBulkAppend $run
        workloadReadAll $run
        workloadBulkRead $run
        workloadRandom $run
        workloadChangeOne $run
        workloadOpenFirst $run
        workloadListAppend $run
        workloadUpdateAll $run
        puts "run [expr {$run + 1}] of $runs done"
    }
    report
}

# A failed check or a wrong option prints its message; any other error its
# whole trace.
if {[catch {bench::main $argv} msg options]} {
    if {[lindex [dict get $options -errorcode] 0] eq "BENCH"} {
        puts stderr $msg
    } else {
        puts stderr [dict get $options -errorinfo]
    }
    exit 1
}
