#!/usr/bin/env bash
# Runs the built wallet tool as a user would: usage and refusals, "create" and "info" on
# every network, the files checked with the Berkeley DB tools, create and salvage under a
# file-size limit, a wallet held by another process, a damaged wallet salvaged with its
# keys intact, the library's check in a child process, and a salvage interrupted by a
# signal.
# Usage: wallet_tool_test.sh <build directory>
set -u

BUILD_DIR=${1:?build directory}
TOOL="$BUILD_DIR/bin/tolvamere-wallet"
WORK=$(mktemp -d)
FAILURES=0
# The tool when it runs in the background, killed with its process group should the script
# end before it does.
BG_PID=""
stop_background() {
    if [ -n "$BG_PID" ]; then
        kill -KILL -- "-$BG_PID" 2>/dev/null
        wait "$BG_PID" 2>/dev/null
        BG_PID=""
    fi
}
trap 'stop_background; rm -rf "$WORK"' EXIT

fail() {
    echo "FAIL: $*" >&2
    FAILURES=$((FAILURES + 1))
}

# run <expected status> <args...>: runs the tool, keeping its output in $OUT and $ERR.
run() {
    local expected=$1
    shift
    "$TOOL" "$@" >"$WORK/out" 2>"$WORK/err"
    local status=$?
    OUT=$(cat "$WORK/out")
    ERR=$(cat "$WORK/err")
    if [ "$status" != "$expected" ]; then
        fail "tolvamere-wallet $* exited $status, expected $expected (stderr: $ERR)"
    fi
}

# expect_err_line <text> <description>: standard error of the last run is exactly that
# one line, line feed included.
expect_err_line() {
    if ! cmp -s "$WORK/err" <(printf '%s\n' "$1"); then
        fail "$2"
        diff <(printf '%s\n' "$1") "$WORK/err" >&2
    fi
}

expect_equal() {
    if [ "$1" != "$2" ]; then
        fail "$3"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$1") >&2
    fi
}

# The record types of a Berkeley DB file, one line per record, from its printable dump:
# each key starts with the length of its type text, then the text.
record_types() {
    db_dump -p "$1" | awk '
        function hexval(h) { return index("0123456789abcdef", substr(h, 1, 1)) * 16 - 16 + index("0123456789abcdef", substr(h, 2, 1)) - 1 }
        /^HEADER=END/ { f = 1; n = 0; next }
        /^DATA=END/ { f = 0 }
        f {
            n++
            if (n % 2 == 0) next
            line = substr($0, 2)
            len = hexval(substr(line, 2, 2))
            pos = 4
            type = ""
            for (i = 0; i < len; i++) {
                c = substr(line, pos, 1)
                if (c == "\\") {
                    if (substr(line, pos + 1, 1) == "\\") { type = type "\\"; pos += 2 }
                    else { type = type "?"; pos += 3 }
                } else { type = type c; pos++ }
            }
            print type
        }'
}

count_of() {
    record_types "$1" | grep -cx "$2"
}

# The key and value lines of the plain private-key records, sorted.
key_records() {
    db_dump -p "$1" | awk '/^HEADER=END/{f=1; n=0; next} /^DATA=END/{f=0}
        f{n++; if (n % 2 == 1) {k=$0} else if (k ~ /^ \\03key/) print k " " $0}' | sort
}

# How many lines of its input are not warnings an aggressive dump gives as a wallet's keys
# make it: its records out of step at its end, or a key record from a page the tree no
# longer links that does not read.
other_than_dump_warnings() {
    grep -cv -x -e 'Salvage: WARNING: Number of keys in data does not match number of values.' \
        -e 'Salvage: WARNING: Unexpected end of file while reading salvage output.' \
        -e 'WARNING: WalletBatch::Recover skipping key: .*'
}

info_block() {
    printf 'Wallet info\n===========\nName: %s\nFormat: bdb\nDescriptors: no\nEncrypted: no\nHD (hd seed available): yes\nKeypool Size: %s\nTransactions: 0\nAddress Book: 0' "$1" "$2"
}

# What "info" says of a damaged data file: the library rejected it, or its check crashed.
corrupt_text() {
    printf '"%s" corrupt. Try using the wallet tool tolvamere-wallet to salvage or restoring a backup.' "$1"
}
crashed_text() {
    printf '"%s" corrupt. The library could not finish checking it: its check crashed. Try using the wallet tool tolvamere-wallet to salvage or restoring a backup.' "$1"
}

# start_in_background <working directory> <args...>: starts the tool in the background in a
# new directory, with cores allowed, its output in $WORK/out and $WORK/err. With job
# control it runs in a group of its own, as at a terminal. The signals sent to it take
# their default action even where this script was started with them ignored (from a
# background job, or nohup), which the shell could not undo.
start_in_background() {
    local dir=$1
    shift
    mkdir "$dir"
    # Emptied here, before the tool starts: what the last one logged is never read as its.
    : >"$WORK/out"
    : >"$WORK/err"
    set -m
    (
        cd "$dir" || exit 1
        ulimit -c unlimited 2>/dev/null
        exec env --default-signal=INT,TERM,HUP,QUIT "$TOOL" "$@"
    ) >"$WORK/out" 2>"$WORK/err" &
    BG_PID=$!
    set +m
}

# wait_for_pass <wallet directory>: waits (60 s at most) for the tool in the background to
# log that a verifier child began its pass over a file in that directory, and sets
# PASS_PID and PASS_FILE from that line. Fails when none did.
wait_for_pass() {
    local word1 word2 pid rest alive
    for _ in $(seq 600); do
        kill -0 "$BG_PID" 2>/dev/null
        alive=$?
        # Each log line starts with its timestamp.
        while read -r _ word1 word2 pid rest; do
            if [ "$word1 $word2" = "Verifier child" ] && [[ $rest == "began its pass over $1/"* ]]; then
                PASS_PID=$pid
                PASS_FILE=${rest#began its pass over }
                return 0
            fi
        done <"$WORK/out"
        [ "$alive" = 0 ] || break
        sleep 0.1
    done
    return 1
}

# finish_background: waits for the tool in the background, its exit status in $STATUS.
finish_background() {
    wait "$BG_PID" 2>/dev/null
    STATUS=$?
    BG_PID=""
}

# expect_child_gone <pid> <description>: the verifier child ends with its parent, soon (a
# zombie left to a parent that does not reap it has ended).
expect_child_gone() {
    local state
    for _ in $(seq 300); do
        state=$(awk '$2 == "(tvr-verifier)" { print $3 }' "/proc/$1/stat" 2>/dev/null)
        case $state in
        "" | Z) return 0 ;;
        esac
        sleep 0.1
    done
    fail "$2"
}

# A core is looked for only where the system writes it as a file in the working directory
# of the process that crashed, and where a plain crash there shows that it does.
CORE_PATTERN=$(cat /proc/sys/kernel/core_pattern 2>/dev/null)
CORE_PREFIX=${CORE_PATTERN%%%*}
CORES_SEEN=""
case $CORE_PATTERN in
"" | "|"* | */*) echo "note: core_pattern is '$CORE_PATTERN': no core file is looked for" ;;
*)
    mkdir "$WORK/core-control"
    { (
        cd "$WORK/core-control" && ulimit -c unlimited && exec sh -c 'kill -SEGV $$'
    ); } 2>/dev/null
    if compgen -G "$WORK/core-control/$CORE_PREFIX*" >/dev/null; then
        CORES_SEEN=yes
    else
        echo "note: a crash leaves no core file here: no core file is looked for"
    fi
    rm -rf "$WORK/core-control"
    ;;
esac

# expect_no_core <working directory> <description>
expect_no_core() {
    [ -n "$CORES_SEEN" ] || return 0
    if compgen -G "$1/$CORE_PREFIX*" >/dev/null; then
        fail "$2 left a core: $(cd "$1" && ls -A)"
    fi
}

# ---- Usage and refusals

run 1
case "$OUT" in
"Tolvamere Core tolvamere-wallet version "*) ;;
*) fail "usage text does not start with the version line" ;;
esac
# The rest of the usage text, and the help text of the options and commands as the tool
# registers them.
expect_equal "$(sed -n '2,9p' "$WORK/out")" "
tolvamere-wallet is an offline tool for creating and interacting with Tolvamere Core wallet files.
By default tolvamere-wallet will act on wallets in the default mainnet wallet directory in the datadir.
To change the target wallet, use the -datadir, -wallet and -testnet/-regtest arguments.

Usage:
  tolvamere-wallet [options] <command>" "usage text"
HELP_FILE="$(dirname "$0")/../data/tool_help.txt"
sed -n '10,$p' "$WORK/out" >"$WORK/help"
cmp -s "$WORK/help" "$HELP_FILE" || {
    fail "the help text differs from $HELP_FILE"
    diff "$HELP_FILE" "$WORK/help" >&2
}
USAGE=$OUT
run 1 -help info
expect_equal "$OUT" "$USAGE" "-help with a command prints the usage text"
run 1 "-?"
expect_equal "$OUT" "$USAGE" "-? prints the usage text"

mkdir -p "$WORK/data"
D="$WORK/data"
run 1 -datadir="$WORK/missing" info
expect_equal "$ERR" "Error: Specified data directory \"$WORK/missing\" does not exist." "missing data directory"
run 1 -datadir="$D"
expect_equal "$ERR" 'No method provided. Run `tolvamere-wallet -help` for valid methods.' "no command"
run 1 -datadir="$D" info create
expect_equal "$ERR" "Error: two methods provided (info and create). Only one method should be provided." "two commands"
run 1 -datadir="$D" create
expect_equal "$ERR" "Wallet name must be provided when creating a new wallet." "create without a name"
run 1 -datadir="$D" -wallet=w INFO
expect_equal "$ERR" "Invalid command: INFO" "commands are case-sensitive"
run 1 -datadir="$D" -help-debug
expect_equal "$ERR" "Error parsing command line arguments: Invalid parameter -help-debug" "unregistered option"
# A wrong network choice is one line, not an exception report.
run 1 -datadir="$D" -regtest -testnet info
expect_err_line "Error: Invalid combination of -regtest, -signet, -testnet and -chain. Can use at most one." \
    "two networks"
run 1 -datadir="$D" -chain=foo info
expect_err_line "Error: CreateBaseChainParams: Unknown chain foo." "an unknown network"
# A data directory that is a file, or a link to one, exists: it is no directory.
touch "$WORK/datafile"
ln -s "$WORK/datafile" "$WORK/datalink"
run 1 -datadir="$WORK/datafile" info
expect_err_line "Error: Specified data directory \"$WORK/datafile\" is not a directory." "a file as data directory"
run 1 -datadir="$WORK/datalink" info
expect_err_line "Error: Specified data directory \"$WORK/datalink\" is not a directory." \
    "a link to a file as data directory"
run 1 -datadir="$D" -wallet=nothing info
expect_equal "$ERR" "Failed to load database path '$D/nothing'. Path does not exist." "info on a missing wallet"

# ---- create and info on every network

for net in main testnet signet regtest; do
    case $net in
    main) opt=""; dir="$D" ;;
    testnet) opt="-testnet"; dir="$D/testnet4/wallets" ;;
    signet) opt="-signet"; dir="$D/signet/wallets" ;;
    regtest) opt="-regtest"; dir="$D/regtest/wallets" ;;
    esac
    # Options stand before the command word; a name may be given with a slash.
    run 0 $opt /datadir="$D" -wallet="w-$net" create
    expect_equal "$OUT" "$(printf 'Topping up keypool...\n')
$(info_block "w-$net" 2000)" "create on $net"
    file="$dir/w-$net/wallet.dat"
    if [ ! -f "$file" ]; then
        fail "no wallet file at $file"
        continue
    fi
    db_verify -q "$file" || fail "db_verify of the new $net wallet"
    expect_equal "$(count_of "$file" key)" 3003 "plain keys of the $net wallet (seed, two MWEB keys, three pools)"
    expect_equal "$(count_of "$file" keymeta)" 3003 "key metadata of the $net wallet"
    expect_equal "$(count_of "$file" pool)" 3000 "pool entries of the $net wallet"
    expect_equal "$(count_of "$file" hdchain)" 1 "HD chain of the $net wallet"
    expect_equal "$(count_of "$file" ckey)" 0 "no encrypted keys in the $net wallet"
    # 210000 little-endian: 50 34 03 00.
    db_dump -p "$file" | grep -A1 -x ' \\0aminversion' | tail -1 | grep -qx ' P4\\03\\00' ||
        fail "minimum version 210000 in the $net wallet"

    run 0 $opt -datadir="$D" -wallet="w-$net" info
    expect_equal "$OUT" "$(info_block "w-$net" 2000)" "info on $net"
    run 1 $opt -datadir="$D" -wallet="w-$net" create
    expect_equal "$ERR" "Failed to create database path '$dir/w-$net'. Database already exists." "create over $net wallet"

    # A sound wallet salvages cleanly and silently, keeping every key.
    cp -r "$dir/w-$net" "$dir/s-$net"
    run 0 $opt -datadir="$D" -wallet="s-$net" salvage
    expect_equal "$OUT$ERR" "" "salvage of the sound $net wallet says nothing"
    expect_equal "$(count_of "$dir/s-$net/wallet.dat" key)" 3003 "keys kept by the salvage of the sound $net wallet"
done

# ---- A create that fails part way takes back what it made

# With a file-size limit (and SIGXFSZ ignored) the writes fail: when the file is made,
# when a page goes out while the pools fill, or only when the file is written out at the
# end. Whichever record was being written then, the cause is the refused write. Berkeley
# DB itself keeps a few bytes of a file's log registration when closing it fails this
# way, so a leak checker must not judge these runs.
for limit in 1 4 8 16 40 64 300 1500; do
    (
        trap '' XFSZ
        ulimit -f "$limit"
        export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
        "$TOOL" -regtest -datadir="$D" -wallet=limited create >"$WORK/out" 2>"$WORK/err"
        echo $? >"$WORK/status"
    )
    expect_equal "$(cat "$WORK/status")" 1 "create under a $limit KiB limit fails"
    expect_err_line "Failed to create wallet '$D/regtest/wallets/limited': writing the file failed (File too large)" \
        "create under a $limit KiB limit"
    [ -e "$D/regtest/wallets/limited" ] && fail "create under a $limit KiB limit left $(ls -A "$D/regtest/wallets/limited")"
done
# A user's shell leaves SIGXFSZ at its default, which ends a process at its first write
# past the limit: the tool ignores it, and its writes fail as above. A shell cannot undo a
# signal ignored when it started, so env starts the tool with it at its default.
for limit in 1 16 64 1500; do
    (
        ulimit -f "$limit"
        export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
        env --default-signal=XFSZ "$TOOL" -regtest -datadir="$D" -wallet=limited create >"$WORK/out" 2>"$WORK/err"
        echo $? >"$WORK/status"
    )
    expect_equal "$(cat "$WORK/status")" 1 "create under a $limit KiB limit with SIGXFSZ at its default fails"
    expect_err_line "Failed to create wallet '$D/regtest/wallets/limited': writing the file failed (File too large)" \
        "create under a $limit KiB limit with SIGXFSZ at its default"
    [ -e "$D/regtest/wallets/limited" ] &&
        fail "create under a $limit KiB limit with SIGXFSZ at its default left $(ls -A "$D/regtest/wallets/limited")"
done
run 0 -regtest -datadir="$D" -wallet=limited create
expect_equal "$OUT" "$(printf 'Topping up keypool...\n')
$(info_block limited 2000)" "create after the failed ones"
run 0 -regtest -datadir="$D" -wallet=limited info

# ---- An info whose write is refused keeps the wallet for the next open

# The first load of a new wallet writes its flags, and info writes the file's pages out as
# it ends. Under a file-size limit below the file's size (SIGXFSZ at its default, as a
# user's shell leaves it) one of those writes is refused: the page of the flags, a page
# that leaves the buffer pool to make room, or the file's last page. info names the reason
# and prints nothing of the wallet; the log stays, and the next info completes the wallet
# from it, every key kept. Berkeley DB keeps the buffers of an environment stopped so: no
# leak checker here.
LW="$D/regtest/wallets/info-limited"
run 0 -regtest -datadir="$D" -wallet=info-limited create
cp "$LW/wallet.dat" "$WORK/info-limited.dat"
LW_KEYS=$(key_records "$WORK/info-limited.dat")
LW_KIB=$(($(stat -c %s "$LW/wallet.dat") / 1024))
for limit in 1 $((LW_KIB - 100)) $((LW_KIB - 1)); do
    rm -rf "$LW"
    mkdir -p "$LW"
    cp "$WORK/info-limited.dat" "$LW/wallet.dat"
    (
        ulimit -f "$limit"
        export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
        env --default-signal=XFSZ "$TOOL" -regtest -datadir="$D" -wallet=info-limited info >"$WORK/out" 2>"$WORK/err"
        echo $? >"$WORK/status"
    )
    expect_equal "$(cat "$WORK/status")" 1 "info under a $limit KiB limit fails"
    [ -s "$WORK/out" ] && fail "info under a $limit KiB limit printed: $(cat "$WORK/out")"
    expect_err_line "Failed to load wallet '$LW': writing the file failed (File too large)" \
        "info under a $limit KiB limit"
    [ -d "$LW/database" ] || fail "info under a $limit KiB limit left no log"
    run 0 -regtest -datadir="$D" -wallet=info-limited info
    expect_equal "$OUT" "$(info_block info-limited 2000)" "info after the one under a $limit KiB limit"
    expect_equal "$(key_records "$LW/wallet.dat")" "$LW_KEYS" "the keys after the info under a $limit KiB limit"
done
rm -rf "$LW" "$WORK/info-limited.dat"

# ---- A salvage that fails part way keeps the wallet's file

# Under a file-size limit, with SIGXFSZ at its default, a salvage cannot finish: it names
# the step that failed and the refused write, and the wallet's file is as it was, under
# its own name, with no backup and nothing of the fresh file beside it. The limits stop it
# at the fresh file's creation, and as the fresh file goes to disk: part way, and at its
# last page (just below the size of the fresh file a salvage writes). The next open finds
# the wallet as it was, and a salvage without the limit keeps every key.
XW="$D/regtest/wallets/xfsz"
run 0 -regtest -datadir="$D" -wallet=xfsz create
cp "$XW/wallet.dat" "$WORK/xfsz.dat"
run 0 -regtest -datadir="$D" -wallet=xfsz salvage
XFSZ_KIB=$(($(stat -c %s "$XW/wallet.dat") / 1024))
for limit in 1 2 4 8 16 64 256 1100 $((XFSZ_KIB - 4)) $((XFSZ_KIB - 1)); do
    rm -rf "$XW"
    mkdir -p "$XW"
    cp "$WORK/xfsz.dat" "$XW/wallet.dat"
    (
        ulimit -f "$limit"
        export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
        env --default-signal=XFSZ "$TOOL" -regtest -datadir="$D" -wallet=xfsz salvage >"$WORK/out" 2>"$WORK/err"
        echo $? >"$WORK/status"
    )
    failed=$(sed -E 's/^(Failed to rename wallet\.dat to wallet\.dat\.)[0-9]+\.bak:/\1<time>.bak:/' "$WORK/err")
    case $failed in
    "Failed to rename wallet.dat to wallet.dat.<time>.bak: File too large. wallet.dat is unchanged, under its own name." | \
        "Cannot create database file wallet.dat: File too large. wallet.dat is unchanged, under its own name." | \
        "Failed to write the salvaged records to wallet.dat: File too large. wallet.dat is unchanged, under its own name." | \
        "Failed to write wallet.dat out to disk: File too large. wallet.dat is unchanged, under its own name.") ;;
    *) fail "salvage under a $limit KiB limit ended with: $failed" ;;
    esac
    expect_equal "$(cat "$WORK/status")" 1 "exit status of the salvage under a $limit KiB limit"
    cmp -s "$XW/wallet.dat" "$WORK/xfsz.dat" || fail "salvage under a $limit KiB limit changed wallet.dat"
    left=$(cd "$XW" && ls -d wallet.dat.* 2>/dev/null)
    [ -n "$left" ] && fail "salvage under a $limit KiB limit left $left"
    run 0 -regtest -datadir="$D" -wallet=xfsz info
    expect_equal "$OUT" "$(info_block xfsz 2000)" "info after the salvage under a $limit KiB limit"
    run 0 -regtest -datadir="$D" -wallet=xfsz salvage
    expect_equal "$OUT$ERR" "" "salvage without a limit after the one under a $limit KiB limit"
    expect_equal "$(count_of "$XW/wallet.dat" key):$(count_of "$XW/wallet.dat" hdchain)" 3003:1 \
        "keys and HD chain kept by the salvage after the one under a $limit KiB limit"
done
rm -rf "$XW" "$WORK/xfsz.dat"

# ---- File-system errors and paths that are no files

# Refusals of the file system come out as one line naming the path and the reason.
if setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
    mkdir -p "$WORK/ro" "$WORK/closed/w"
    chmod 755 "$WORK"
    chmod 555 "$WORK/ro"
    chmod 700 "$WORK/closed/w"
    as_nobody "$TOOL" -datadir="$WORK/ro" -wallet=w create >"$WORK/out" 2>"$WORK/err"
    expect_equal "$?:$(cat "$WORK/err")" \
        "1:Error initializing wallet database environment \"$WORK/ro/w\"! Cannot create directory '$WORK/ro/w': Permission denied." \
        "create in a read-only data directory"
    as_nobody "$TOOL" -datadir="$WORK/closed" -wallet=w info >"$WORK/out" 2>"$WORK/err"
    expect_equal "$?:$(cat "$WORK/err")" \
        "1:Failed to load database path '$WORK/closed/w'. Cannot access '$WORK/closed/w/wallet.dat': Permission denied" \
        "info on a wallet directory that cannot be read"
    as_nobody "$TOOL" -datadir="$WORK/closed/w/inner" -wallet=w info >"$WORK/out" 2>"$WORK/err"
    expect_equal "$?:$(cat "$WORK/err")" "1:Error: $WORK/closed/w/inner: Permission denied" \
        "a data directory that cannot be reached"

    # A data file the user may not read is no unknown format, and create does not call
    # it corrupt. One the user may read but not write cannot be loaded, which writes.
    P="$WORK/perm"
    mkdir -p "$P"
    "$TOOL" -datadir="$P" -wallet=u create >/dev/null || fail "no wallet to take rights from"
    cp -r "$P/u" "$P/ro"
    chown -R 65534:65534 "$P"
    chmod 000 "$P/u/wallet.dat"
    chmod 444 "$P/ro/wallet.dat"
    for command in info salvage create; do
        verb=load
        [ "$command" = create ] && verb=create
        as_nobody "$TOOL" -datadir="$P" -wallet=u "$command" >"$WORK/out" 2>"$WORK/err"
        expect_equal "$?" 1 "$command on an unreadable wallet fails"
        expect_err_line "Failed to $verb database path '$P/u'. Cannot read '$P/u/wallet.dat': Permission denied" \
            "$command on an unreadable wallet"
    done
    # The file is still there, and no backup beside it (a directory that cannot be listed
    # fails too).
    if ! left=$(ls -A "$P/u") || [ ! -e "$P/u/wallet.dat" ] || grep -q bak <<<"$left"; then
        fail "salvage moved the unreadable file"
    fi
    as_nobody "$TOOL" -datadir="$P" -wallet=ro info >"$WORK/out" 2>"$WORK/err"
    expect_equal "$?" 1 "info on a read-only wallet fails"
    expect_err_line "Failed to load wallet '$P/ro': writing the file failed (Permission denied)" \
        "info on a read-only wallet"
    cmp -s "$P/ro/wallet.dat" "$P/u/wallet.dat" || fail "the read-only wallet changed"
    chmod 700 "$WORK"
fi
touch "$D/plain"
run 1 -datadir="$D" -wallet=plain/w create
expect_equal "$ERR" \
    "Error initializing wallet database environment \"$D/plain/w\"! Cannot create directory '$D/plain/w': Not a directory." \
    "create below a file"

# A FIFO (or a device) where the data file should be is refused; nothing waits on it.
mkdir -p "$D/fifo"
mkfifo "$D/fifo/wallet.dat"
mkfifo "$D/fifo2"
for command in info create salvage; do
    timeout 20 "$TOOL" -datadir="$D" -wallet=fifo "$command" >"$WORK/out" 2>"$WORK/err"
    status=$?
    verb=load
    [ "$command" = create ] && verb=create
    expect_equal "$status:$(cat "$WORK/err")" \
        "1:Failed to $verb database path '$D/fifo'. Its data file '$D/fifo/wallet.dat' is not a regular file." \
        "$command on a FIFO data file"
    timeout 20 "$TOOL" -datadir="$D" -wallet=fifo2 "$command" >"$WORK/out" 2>"$WORK/err"
    status=$?
    expect_equal "$status:$(cat "$WORK/err")" \
        "1:Failed to $verb database path '$D/fifo2'. It is neither a directory nor a regular file." \
        "$command on a FIFO wallet path"
done
[ -p "$D/fifo/wallet.dat" ] || fail "the FIFO was touched"
rm -rf "$D/fifo" "$D/fifo2" "$D/plain"

# ---- The same wallet as an SQLite file, written by sqlite3 from the Berkeley DB records

SQ="$D/regtest/wallets/sq"
mkdir -p "$SQ"
{
    # The application id is the regtest network's message start, fabfb5da.
    echo "PRAGMA application_id = -88099366; PRAGMA user_version = 0;"
    echo "CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL); BEGIN;"
    db_dump "$D/regtest/wallets/w-regtest/wallet.dat" |
        awk '/^HEADER=END/{f=1; n=0; next} /^DATA=END/{f=0}
             f{n++; if (n % 2 == 1) {k=$1} else printf "INSERT INTO main VALUES(x'"'"'%s'"'"', x'"'"'%s'"'"');\n", k, $1}'
    echo "COMMIT;"
} | sqlite3 "$SQ/wallet.dat" || fail "sqlite3 could not write the SQLite copy"
sq_count() {
    sqlite3 "$SQ/wallet.dat" "SELECT count(*) FROM main WHERE substr(key, 1, $((${#1} / 2))) = x'$1'"
}
expect_equal "$(sq_count 036b6579)" 3003 "plain keys of the SQLite copy"
expect_equal "$(sq_count 04706f6f6c)" 3000 "pool entries of the SQLite copy"
run 0 -regtest -datadir="$D" -wallet=sq info
expect_equal "$OUT" "$(info_block sq 2000 | sed 's/^Format: bdb$/Format: sqlite/')" "info on the SQLite copy"
expect_equal "$(sqlite3 "$SQ/wallet.dat" 'PRAGMA integrity_check')" ok "integrity of the SQLite copy after info"
run 1 -regtest -datadir="$D" -wallet=sq salvage
expect_err_line "Failed to load database path '$SQ'. Data is not in required format. Salvage handles Berkeley DB files only, and this wallet is an SQLite database." \
    "salvage refuses SQLite"

# SQLite writes a journal that it finds in place: one that is another file's second name,
# or a link, would have it write over that file. Such a journal is refused, naming it and
# why, and the other wallet's file is left as it was.
SQ2="$D/regtest/wallets/sq2"
cp -r "$SQ" "$SQ2"
cp "$SQ2/wallet.dat" "$WORK/sq2.dat"
SQ2_NUMBER=$(stat -c %i "$SQ2/wallet.dat")
for suffix in -journal -wal; do
    ln "$SQ2/wallet.dat" "$SQ/wallet.dat$suffix"
    run 1 -regtest -datadir="$D" -wallet=sq info
    expect_err_line "SQLiteDatabase: Failed to open database: '$SQ/wallet.dat$suffix' is a file with other names (hard links)" \
        "info with a hard link to another wallet's file at $suffix"
    rm -f "$SQ/wallet.dat$suffix"
    ln -s "$SQ2/wallet.dat" "$SQ/wallet.dat$suffix"
    run 1 -regtest -datadir="$D" -wallet=sq info
    expect_err_line "SQLiteDatabase: Failed to open database: '$SQ/wallet.dat$suffix' is a symbolic link" \
        "info with a link to another wallet's file at $suffix"
    rm -f "$SQ/wallet.dat$suffix"
    cmp -s "$SQ2/wallet.dat" "$WORK/sq2.dat" || fail "the other wallet's file changed through $suffix"
    expect_equal "$(stat -c %i "$SQ2/wallet.dat")" "$SQ2_NUMBER" "the other wallet's file is still the same file after $suffix"
done
run 0 -regtest -datadir="$D" -wallet=sq info
rm -rf "$SQ2"

# The wallet tool keeps no log lines on the console unless asked.
run 0 -regtest -datadir="$D" -wallet=w-regtest info
[ -z "$ERR" ] || fail "info wrote to standard error: $ERR"

# An option after the command word is not read: info runs on the default wallet, which
# does not exist in the main data directory.
run 1 -datadir="$D" info -wallet=w-main
expect_equal "$ERR" "Failed to load database path '$D'. Data is not in recognized format." "options after the command"

# ---- A wallet another process holds

W="$D/regtest/wallets/w-regtest"
exec 9>>"$W/.walletlock"
if flock -n 9; then
    run 1 -regtest -datadir="$D" -wallet=w-regtest info
    expect_equal "$ERR" "Error initializing wallet database environment \"$W\"! Cannot obtain a lock on wallet directory $W: Locked by another process." "info on a locked wallet"
    flock -u 9
else
    fail "could not take the wallet lock"
fi
exec 9>&-

# ---- A damaged wallet and its salvage

cp "$W/wallet.dat" "$WORK/original.dat"
key_records "$WORK/original.dat" >"$WORK/original.keys"
# Page 3 is the root page of the records' tree: the tree cannot be walked, its leaves can.
head -c 200 /dev/zero | tr '\0' 'X' | dd of="$W/wallet.dat" bs=1 seek=$((3 * 4096 + 32)) conv=notrunc 2>/dev/null
db_verify -q "$W/wallet.dat" 2>/dev/null && fail "the damaged file still verifies"
cp "$W/wallet.dat" "$WORK/damaged.dat"
run 1 -regtest -datadir="$D" -wallet=w-regtest info
expect_equal "$(tail -n 1 "$WORK/err")" "$(corrupt_text "$W/wallet.dat")" "info on a damaged wallet"

"$TOOL" -regtest -datadir="$D" -wallet=w-regtest salvage >"$WORK/out" 2>"$WORK/err"
SALVAGE_STATUS=$?
[ -s "$WORK/out" ] && fail "salvage wrote to standard output"
ls "$W"/wallet.dat.*.bak >/dev/null 2>&1 || fail "no backup of the damaged file"
cmp -s "$W"/wallet.dat.*.bak "$WORK/damaged.dat" || fail "the backup is not the damaged file"
db_verify -q "$W/wallet.dat" || fail "db_verify of the salvaged wallet"
expect_equal "$(record_types "$W/wallet.dat" | grep -cvx -e key -e hdchain)" 0 "salvage keeps key records and the HD chain only"
key_records "$W/wallet.dat" >"$WORK/salvaged.keys"
SALVAGED=$(wc -l <"$WORK/salvaged.keys")
[ "$SALVAGED" -gt 0 ] || fail "salvage kept no key"
# Every key salvaged is one of the wallet's keys, byte for byte.
[ -z "$(comm -13 "$WORK/original.keys" "$WORK/salvaged.keys")" ] || fail "salvage produced keys the wallet never had"
# Only the tree's root page is damaged: every key and the HD chain survive.
expect_equal "$SALVAGED" 3003 "keys kept by salvage (exit status $SALVAGE_STATUS)"
expect_equal "$(count_of "$W/wallet.dat" hdchain)" 1 "HD chain kept by salvage"
run 0 -regtest -datadir="$D" -wallet=w-regtest info
expect_equal "$OUT" "$(info_block w-regtest 0)" "info on the salvaged wallet"

# A damaged first page hides the format, not the records: salvage recovers every key,
# as the library's own recovery (db_dump -r) reads them, and says records may be lost.
hex_key_records() {
    awk '/^HEADER=END/{f=1; n=0; next} /^DATA=END/{f=0}
        f{n++; if (n % 2 == 1) {k=$1} else if (k ~ /^036b6579/) print k " " $1}' | sort -u
}
F="$D/regtest/wallets/first"
mkdir -p "$F"
cp "$WORK/original.dat" "$F/wallet.dat"
head -c 512 /dev/zero | tr '\0' 'X' | dd of="$F/wallet.dat" bs=1 conv=notrunc 2>/dev/null
cp "$F/wallet.dat" "$WORK/first.dat"
run 1 -regtest -datadir="$D" -wallet=first info
expect_err_line "Failed to load database path '$F'. Data is not in recognized format." "info on a damaged first page"
"$TOOL" -regtest -datadir="$D" -wallet=first salvage >"$WORK/out" 2>"$WORK/err"
expect_equal "$?" 1 "salvage of a damaged first page reports a salvage that may have lost records"
FIRST_BAK=$(cd "$F" && ls wallet.dat.*.bak 2>/dev/null)
# The aggressive dump may also fall out of step at its end; those warnings may come
# between the first two lines and the last two.
expect_equal "$(sed -n '1,2p' "$WORK/err")" "Salvage: $F/wallet.dat is not recognized as a Berkeley DB file (its first page may be damaged); recovering what the library can still read.
Salvage: Database salvage found errors, all data may not be recoverable." "salvage of a damaged first page"
expect_equal "$(tail -n 2 "$WORK/err")" "Salvage: WARNING: records may have been lost. Recovered 3003 key, 0 ckey, 0 mkey and 1 hdchain records.
Salvage: the original wallet file is kept as $FIRST_BAK." "what the salvage of a damaged first page recovered"
# The aggressive dump also reaches pages the tree no longer links; a key record it prints
# from one may not read, and is skipped with a warning.
expect_equal "$(sed '1,2d' "$WORK/err" | head -n -2 | other_than_dump_warnings)" 0 \
    "salvage of a damaged first page warns of nothing else"
cmp -s "$F/$FIRST_BAK" "$WORK/first.dat" || fail "the backup is not the file with the damaged first page"
db_verify -q "$F/wallet.dat" || fail "db_verify of the wallet salvaged from a damaged first page"
db_dump "$WORK/original.dat" | hex_key_records >"$WORK/first.original"
db_dump -r "$WORK/first.dat" 2>/dev/null | hex_key_records >"$WORK/first.recovered"
db_dump "$F/wallet.dat" | hex_key_records >"$WORK/first.salvaged"
expect_equal "$(wc -l <"$WORK/first.recovered")" 3003 "db_dump -r finds every key behind the damaged first page"
expect_equal "$(wc -l <"$WORK/first.salvaged")" 3003 "keys salvaged behind the damaged first page"
cmp -s "$WORK/first.salvaged" "$WORK/first.original" || fail "the keys salvaged are not the wallet's keys"
cmp -s "$WORK/first.salvaged" "$WORK/first.recovered" || fail "the keys salvaged are not those db_dump -r finds"
run 0 -regtest -datadir="$D" -wallet=first info
expect_equal "$OUT" "$(info_block first 0)" "info on the wallet salvaged from a damaged first page"

# A file on which the library's passes do not end well (test/data/wallet/): its dumps go
# round without end, as db_dump -r does on it, or crash, as the library decides in each
# run. Salvage stops each pass that goes round at a bound and ends well within two
# minutes, saying how each dump ended; the original is kept under its backup name and no
# wallet.dat is left without records.
SP="$D/regtest/wallets/spins"
SPINS="$(dirname "$0")/../data/wallet/salvage_first_page_random_554.dat"
mkdir -p "$SP"
cp "$SPINS" "$SP/wallet.dat"
timeout -s KILL 120 "$TOOL" -regtest -datadir="$D" -wallet=spins salvage >"$WORK/out" 2>"$WORK/err"
status=$?
SP_BAK=$(cd "$SP" && ls wallet.dat.*.bak 2>/dev/null)
expect_equal "$status:$(sed -n '1,2p' "$WORK/err")" "1:Salvage: $SP/wallet.dat is not recognized as a Berkeley DB file (its first page may be damaged); recovering what the library can still read.
Salvage: Database salvage found errors, all data may not be recoverable." "salvage of a file on which the library's passes do not end"
expect_equal "$(tail -n 2 "$WORK/err")" "Salvage: the original wallet file is kept as $SP_BAK.
Salvage: the damaged file $SP_BAK could not be read." "the end of the salvage of a file on which the library's passes do not end"
# Between them, a warning for each dump that did not end by itself.
SP_ENDED=$(sed '1,2d' "$WORK/err" | head -n -2)
[ -n "$SP_ENDED" ] && [ "$(printf '%s\n' "$SP_ENDED" | wc -l)" -le 2 ] || fail "how the dumps ended: $SP_ENDED"
printf '%s\n' "$SP_ENDED" | grep -qvx -e "Salvage: WARNING: the library's pass over $SP_BAK was stopped after it .*\." \
    -e "Salvage: WARNING: the library's pass over $SP_BAK crashed\." && fail "how the dumps ended: $SP_ENDED"
[ -n "$SP_BAK" ] && cmp -s "$SP/$SP_BAK" "$SPINS" || fail "the backup is not the file the library could not read"
[ -e "$SP/wallet.dat" ] && fail "salvage left a wallet.dat without records"

# Files that the library's check cannot get through
# (test/data/wallet/open_first_page_random_*.dat): whether that check crashes or the
# library rejects the file itself differs between machines and runs. Either way "info"
# says that the file is damaged, exits 1, and leaves the file as it was.
for name in 40 179; do
    DW="$D/regtest/wallets/open-$name"
    FIXTURE="$(dirname "$0")/../data/wallet/open_first_page_random_$name.dat"
    mkdir -p "$DW"
    cp "$FIXTURE" "$DW/wallet.dat"
    (
        # Should the check take memory in the tool after all, a request for more than 4 GB
        # fails there (the sanitizer runtimes reserve more address space than that).
        grep -Eq '^TVR_(SANITIZE|TSAN):BOOL=ON' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null || ulimit -v 4000000
        exec "$TOOL" -regtest -datadir="$D" -wallet="open-$name" info
    ) >"$WORK/out" 2>"$WORK/err"
    status=$?
    case "$status:$(cat "$WORK/err")" in
    "1:$(crashed_text "$DW/wallet.dat")" | "1:$(corrupt_text "$DW/wallet.dat")") ;;
    *) fail "info on open_first_page_random_$name.dat exited $status (stderr: $(cat "$WORK/err"))" ;;
    esac
    cmp -s "$DW/wallet.dat" "$FIXTURE" || fail "info changed open_first_page_random_$name.dat"
done

# ---- The library's check, in a child process

# A sound wallet followed by 1 GiB of zero pages: the check reads them for seconds.
TW="$D/regtest/wallets/tail"
run 0 -regtest -datadir="$D" -wallet=tail create
truncate -s +1G "$TW/wallet.dat"
cp --sparse=always "$TW/wallet.dat" "$WORK/tail.dat"

# A check that crashes in the middle of its pass is a verdict: "info" says so, the file is
# left as it was, and the child writes no core.
start_in_background "$WORK/cwd-crash" -regtest -datadir="$D" -wallet=tail -printtoconsole info
if wait_for_pass "$TW"; then
    expect_equal "$PASS_FILE" "$TW/wallet.dat" "the log line of the verifier child names the data file"
    expect_equal "$(cat "/proc/$PASS_PID/comm" 2>/dev/null):$(awk '{ print $4 }' "/proc/$PASS_PID/stat" 2>/dev/null)" \
        "tvr-verifier:$BG_PID" "the process the log line names is the tool's verifier child"
    kill -SEGV "$PASS_PID"
    finish_background
    expect_equal "$STATUS" 1 "info whose check crashed exits 1"
    expect_equal "$(tail -n 1 "$WORK/err")" "$(crashed_text "$TW/wallet.dat")" "info whose check crashed"
else
    fail "no verifier child began its pass over $TW within 60 s (stdout: $(cat "$WORK/out"))"
    stop_background
fi
cmp -s "$TW/wallet.dat" "$WORK/tail.dat" || fail "info whose check crashed changed the file"
expect_no_core "$WORK/cwd-crash" "the check that crashed"

# Whether a process of the user, without the capability to trace any process, can trace
# the given one (and so read its memory): only where the process is dumpable.
traceable() {
    python3 - "$1" <<'PYTHON'
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
class Header(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]
class Data(ctypes.Structure):
    _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32), ("inheritable", ctypes.c_uint32)]
header = Header(0x20080522, 0)
data = (Data * 2)()
CAP_SYS_PTRACE = 19
if libc.capget(ctypes.byref(header), data) != 0:
    sys.exit(2)
data[0].effective &= ~(1 << CAP_SYS_PTRACE)
if libc.capset(ctypes.byref(header), data) != 0:
    sys.exit(2)
PTRACE_SEIZE = 0x4206
# A tracer that exits lets its tracee go.
print("traced" if libc.ptrace(PTRACE_SEIZE, int(sys.argv[1]), 0, 0) == 0 else "not traced")
PYTHON
}

# Nor does the tool itself write a core, nor can another process read its memory: its core
# limit is 0 and it is not dumpable. SIGQUIT ends it, and its child with it.
start_in_background "$WORK/cwd-quit" -regtest -datadir="$D" -wallet=tail -printtoconsole info
if wait_for_pass "$TW"; then
    expect_equal "$(awk '/^Max core file size/ { print $5, $6 }' "/proc/$BG_PID/limits")" "0 0" "the tool's core limit"
    expect_equal "$(traceable "$BG_PID")" "not traced" "the tool traced by another process of the user"
    kill -QUIT "$BG_PID"
    finish_background
    expect_equal "$STATUS" 131 "info ends by SIGQUIT"
    expect_child_gone "$PASS_PID" "the verifier child outlived the tool that SIGQUIT ended"
else
    fail "no verifier child began its pass over $TW within 60 s (stdout: $(cat "$WORK/out"))"
    stop_background
fi
cmp -s "$TW/wallet.dat" "$WORK/tail.dat" || fail "info ended by SIGQUIT changed the file"
expect_no_core "$WORK/cwd-quit" "the tool that SIGQUIT ended"
rm -rf "$TW" "$WORK/tail.dat"

S="$D/regtest/wallets/sound"
run 0 -regtest -datadir="$D" -wallet=sound create
run 0 -regtest -datadir="$D" -wallet=sound info
SOUND_INFO=$OUT

# Started through the dynamic loader, the tool still finds its own file to start its child
# from: nothing falls back to a check in the tool's process.
INTERP=$(readelf -l "$TOOL" 2>/dev/null | sed -n 's/^.*\[Requesting program interpreter: \(.*\)\]$/\1/p')
if [ -z "$INTERP" ] || [ ! -x "$INTERP" ]; then
    echo "note: no program interpreter found for $TOOL: its start through the dynamic loader is not tried"
else
    "$INTERP" "$TOOL" -regtest -datadir="$D" -wallet=sound info >"$WORK/out" 2>"$WORK/err"
    expect_equal "$?:$(cat "$WORK/out")" "0:$SOUND_INFO" "info started through the dynamic loader"
    expect_equal "$(cat "$WORK/err")" "" "standard error of info started through the dynamic loader"
    cp -r "$S" "$D/regtest/wallets/sound-loader"
    "$INTERP" "$TOOL" -regtest -datadir="$D" -wallet=sound-loader salvage >"$WORK/out" 2>"$WORK/err"
    expect_equal "$?:$(cat "$WORK/out" "$WORK/err")" "0:" "salvage started through the dynamic loader"
    [ -f "$D/regtest/wallets/sound-loader/wallet.dat" ] || fail "salvage started through the dynamic loader left no wallet.dat"
    run 0 -regtest -datadir="$D" -wallet=sound-loader info

    # The tool loads its libraries from their own directory, while its child inherits a
    # path to a broken copy and cannot load: no verdict, the check runs in the tool, and
    # the tool says so.
    LIBDB=$(ldd "$TOOL" 2>/dev/null | awk '$1 == "libdb_cxx-5.3.so" && $2 == "=>" { print $3 }')
    if [ -z "$LIBDB" ]; then
        echo "note: $TOOL loads no libdb_cxx-5.3.so: a child that cannot load is not tried"
    else
        mkdir -p "$WORK/badlib"
        echo "not a library" >"$WORK/badlib/libdb_cxx-5.3.so"
        LD_LIBRARY_PATH="$WORK/badlib" "$INTERP" --library-path "$(dirname "$LIBDB")" "$TOOL" \
            -regtest -datadir="$D" -wallet=sound info >"$WORK/out" 2>"$WORK/err"
        expect_equal "$?:$(cat "$WORK/out")" "0:$SOUND_INFO" "info whose verifier child cannot load"
        expect_err_line "Warning: the library's verifier ran over $S/wallet.dat in this process, without the bounds of a child process: the child process ended before it began its pass (exit status 127)." \
            "info whose verifier child cannot load says where the check ran"
    fi
fi

# A new tool renamed over the file of the one that runs, as an upgrade installs it, while
# a pass runs: the later passes still start from the file the tool runs from, each in a
# child. The child is stopped meanwhile; its bounds count processor time only.
UP="$WORK/upgrade"
mkdir -p "$UP"
cp "$TOOL" "$UP/tolvamere-wallet"
printf '#!/bin/sh\nexit 7\n' >"$UP/new-tool"
chmod +x "$UP/new-tool"
UW="$D/regtest/wallets/upgrade"
run 0 -regtest -datadir="$D" -wallet=upgrade create
# Zero pages after the records make the first pass (the check) last for seconds. They also
# make the file fail the check: the plain dump is followed by an aggressive one.
truncate -s +1G "$UW/wallet.dat"
TOOL="$UP/tolvamere-wallet" start_in_background "$WORK/cwd-upgrade" -regtest -datadir="$D" -wallet=upgrade \
    -printtoconsole salvage
if wait_for_pass "$UW"; then
    kill -STOP "$PASS_PID"
    state=""
    for _ in $(seq 100); do
        state=$(awk '$2 == "(tvr-verifier)" { print $3 }' "/proc/$PASS_PID/stat" 2>/dev/null)
        [ "$state" = T ] && break
        sleep 0.01
    done
    [ "$state" = T ] || fail "the first pass of the salvage ended before it could be stopped"
    mv "$UP/new-tool" "$UP/tolvamere-wallet"
    kill -CONT "$PASS_PID"
    finish_background
    UW_BAK=$(cd "$UW" && ls wallet.dat.*.bak 2>/dev/null)
    grep -q "^Warning: the library's verifier ran over .* in this process" "$WORK/err" &&
        fail "a pass of the salvage by a tool renamed over ran in the tool's process"
    UW_FIRST="Salvage: Database salvage found errors, all data may not be recoverable."
    UW_LAST="Salvage: WARNING: records may have been lost. Recovered 3003 key, 0 ckey, 0 mkey and 1 hdchain records.
Salvage: the original wallet file is kept as $UW_BAK."
    # Whether the aggressive dump falls out of step at its end, or prints a key record from
    # a page the tree no longer links that does not read, depends on the wallet's keys:
    # those warnings may come between the first line and the last two.
    expect_equal "$STATUS:$(head -n 1 "$WORK/err")" "1:$UW_FIRST" "salvage by a tool renamed over while it ran"
    expect_equal "$(tail -n 2 "$WORK/err")" "$UW_LAST" "what the salvage by a tool renamed over recovered"
    expect_equal "$(sed '1d' "$WORK/err" | head -n -2 | other_than_dump_warnings)" 0 \
        "salvage by a tool renamed over warns of nothing else"
    expect_equal "$(grep -c " Verifier child [0-9]* began its pass over $UW/$UW_BAK\$" "$WORK/out")" 3 \
        "passes of the salvage by a tool renamed over that began in a child"
else
    fail "no verifier child of the salvage began its pass within 60 s (stdout: $(cat "$WORK/out"))"
    stop_background
fi
rm -rf "$UW" "$UP"

# The child's variable, inherited from elsewhere and naming the tool's parent, does not
# make the tool a child.
TVR_BDB_VERIFIER_PARENT=$$ "$TOOL" -regtest -datadir="$D" -wallet=sound info >"$WORK/out" 2>"$WORK/err"
expect_equal "$?:$(cat "$WORK/out")" "0:$SOUND_INFO" "info with TVR_BDB_VERIFIER_PARENT set"
expect_equal "$(cat "$WORK/err")" "" "standard error of info with TVR_BDB_VERIFIER_PARENT set"

# A signal in the middle of a salvage, as from the terminal or its close: the tool puts
# the file back under its own name, says so, and "info" opens it again. Neither the tool
# nor its child writes a core.
IW="$D/regtest/wallets/interrupted"
mkdir -p "$IW"
# A wallet whose passes take a while: the sound one with 300,000 records of a type the
# wallet passes over (80 MB).
{
    db_dump "$WORK/original.dat" | sed '$d'
    awk 'BEGIN { for (i = 0; i < 300000; i++) printf " 0b7465737470616464696e6704%08x\n 00%0400d\n", i, 0 }'
    echo DATA=END
} | db_load "$IW/wallet.dat" || fail "db_load of the wallet to interrupt"
run 0 -regtest -datadir="$D" -wallet=interrupted info
INFO_BEFORE=$OUT
for signal in INT TERM HUP QUIT; do
    start_in_background "$WORK/cwd-$signal" -regtest -datadir="$D" -wallet=interrupted -printtoconsole salvage
    if ! wait_for_pass "$IW"; then
        fail "no verifier child of the salvage began its pass within 60 s (stdout: $(cat "$WORK/out"))"
        stop_background
        continue
    fi
    kill -"$signal" "$BG_PID"
    finish_background
    expect_equal "$STATUS:$(cat "$WORK/err")" "1:Salvage: interrupted. wallet.dat is unchanged, under its own name." \
        "salvage interrupted by SIG$signal"
    compgen -G "$IW/*.bak" >/dev/null && fail "the salvage interrupted by SIG$signal left a backup"
    run 0 -regtest -datadir="$D" -wallet=interrupted info
    expect_equal "$OUT" "$INFO_BEFORE" "info on the wallet whose salvage SIG$signal interrupted"
    expect_no_core "$WORK/cwd-$signal" "the salvage interrupted by SIG$signal"
done

# Salvage refuses what is not there.
run 1 -regtest -datadir="$D" -wallet=gone salvage
expect_equal "$ERR" "Failed to load database path '$D/regtest/wallets/gone'. Path does not exist." "salvage of nothing"

if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed" >&2
    exit 1
fi
echo "wallet tool: all checks passed"
