#!/usr/bin/env bash
# The printers of the tests: a cupsd of our own with three queues that write PDF files.
# Source this file, then call cups_test_env_start (idempotent) and, in the same shell,
# cups_test_env_stop, which stops only what that start started.
#
#   queue      kind                                            output
#   RuvoPdf    cups-pdf, the default printer                   /var/spool/ruvo-test/RuvoPdf/job_<id>-<title>.pdf
#   RuvoPdf2   cups-pdf                                        /var/spool/ruvo-test/RuvoPdf2/job_<id>-<title>.pdf
#   RuvoFile   file: device, Generic PDF driver, A4            /var/spool/ruvo-test/RuvoFile/out.pdf (each job overwrites it)
#
# The names are in mixed case on purpose: the tests type them in other letter case.
# Our cupsd keeps its configuration, spool, cache and logs under /var/spool/ruvo-test/cups
# (its own ServerRoot, so /etc/cups/printers.conf is never touched) and listens where every
# CUPS client looks by default: /run/cups/cups.sock and localhost:631. The cups-pdf backend
# reads its per-queue settings only from /etc/cups/cups-pdf-<queue>.conf; start writes
# those two files where they don't already say the same, and stop removes the ones it
# created and puts back the ones it changed.
#
# A scheduler that runs already (another shell's, or the machine's own) is used as it is:
# start adds the queues it lacks, which stop removes again, and never changes its default
# printer. RuvoPdf is the default only of a scheduler started here; start says so when a
# scheduler it uses has another default, since tests that print on the default then fail.
#
# The copies of a job come out as repeated pages in one PDF: the cups-pdf PPD is given
# "*cupsManualCopies: True" (otherwise uncollated copies are dropped), and the pdftocairo
# renderer keeps the text readable for pdftotext.
#
# Runs as root without systemd. Needs: cups, cups-client, cups-filters,
# printer-driver-cups-pdf (scripts/install-deps.sh).

RUVO_CUPS_BASE=/var/spool/ruvo-test
RUVO_CUPS_QUEUES=(RuvoPdf RuvoPdf2 RuvoFile)
RUVO_CUPS_DEFAULT=RuvoPdf

# What this shell's start did, for stop.
_ruvo_cups_started_pid=""
_ruvo_cups_added_queues=()
_ruvo_cups_added_confs=()
_ruvo_cups_changed_confs=()  # pairs: the conf, the copy of what it said before

_ruvo_cups_log() { echo "cups-test-env: $*" >&2; }

_ruvo_cups_scheduler_running() {
    LC_ALL=C lpstat -r 2>/dev/null | grep -q "scheduler is running"
}

_ruvo_cups_queue_exists() {
    LC_ALL=C lpstat -p "$1" >/dev/null 2>&1
}

_ruvo_cups_all_queues_exist() {
    local q
    for q in "${RUVO_CUPS_QUEUES[@]}"; do
        _ruvo_cups_queue_exists "$q" || return 1
    done
}

_ruvo_cups_write_server_config() {
    local etc=$RUVO_CUPS_BASE/cups/etc
    mkdir -p "$etc/ppd" "$etc/ssl" "$RUVO_CUPS_BASE/cups/spool/tmp" "$RUVO_CUPS_BASE/cups/cache" \
        "$RUVO_CUPS_BASE/cups/log" "$RUVO_CUPS_BASE/cups/state" /run/cups
    chmod 0755 "$RUVO_CUPS_BASE" "$RUVO_CUPS_BASE/cups" "$etc"
    chmod 0710 "$RUVO_CUPS_BASE/cups/spool"
    chmod 1770 "$RUVO_CUPS_BASE/cups/spool/tmp"
    cat >"$etc/cups-files.conf" <<EOF
ServerRoot $etc
RequestRoot $RUVO_CUPS_BASE/cups/spool
TempDir $RUVO_CUPS_BASE/cups/spool/tmp
CacheDir $RUVO_CUPS_BASE/cups/cache
StateDir $RUVO_CUPS_BASE/cups/state
AccessLog $RUVO_CUPS_BASE/cups/log/access_log
ErrorLog $RUVO_CUPS_BASE/cups/log/error_log
PageLog $RUVO_CUPS_BASE/cups/log/page_log
SystemGroup root lpadmin
FileDevice Yes
EOF
    cat >"$etc/cupsd.conf" <<EOF
LogLevel warn
MaxLogSize 0
Listen localhost:631
Listen /run/cups/cups.sock
Browsing No
DefaultAuthType Basic
WebInterface No
PreserveJobHistory Yes
PreserveJobFiles No
MaxJobs 0
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
    chmod 0644 "$etc/cups-files.conf" "$etc/cupsd.conf"
}

_ruvo_cups_start_scheduler() {
    local etc=$RUVO_CUPS_BASE/cups/etc pidfile=$RUVO_CUPS_BASE/cups/cupsd.pid
    _ruvo_cups_write_server_config
    /usr/sbin/cupsd -t -c "$etc/cupsd.conf" -s "$etc/cups-files.conf" >/dev/null 2>&1 || {
        _ruvo_cups_log "cupsd refuses the test configuration in $etc"
        return 1
    }
    # A fresh scheduler starts from nothing: no queues (they are made anew below), no job
    # history and no PDFs of earlier runs. Job ids then start again at 1, and an old PDF
    # named after the same job id can't be taken for a new job's. Nothing else can be
    # printing into these folders while no scheduler runs.
    rm -f "$pidfile" "$etc/printers.conf" "$etc/printers.conf.O" "$etc/ppd/"*.ppd
    rm -f "$RUVO_CUPS_BASE/cups/spool/"c[0-9]* "$RUVO_CUPS_BASE/cups/spool/"d[0-9]* \
        "$RUVO_CUPS_BASE/cups/cache/job.cache"*
    local q
    for q in "${RUVO_CUPS_QUEUES[@]}"; do
        rm -f "$RUVO_CUPS_BASE/$q/"*.pdf
    done
    # A session of its own, so the scheduler outlives the shell that started it; the
    # inner shell closes every inherited descriptor (the start lock among them, which
    # would otherwise stay held as long as cupsd runs), writes its pid and becomes cupsd,
    # so the file holds cupsd's own pid.
    setsid bash -c 'for fd in $(ls /proc/$$/fd); do
            [ "$fd" -gt 2 ] && eval "exec $fd>&-"
        done 2>/dev/null
        echo $$ >"$1"
        exec /usr/sbin/cupsd -f -c "$2" -s "$3"' cupsd-wrapper \
        "$pidfile" "$etc/cupsd.conf" "$etc/cups-files.conf" \
        </dev/null >>"$RUVO_CUPS_BASE/cups/log/cupsd.out" 2>&1 &
    local i
    for i in $(seq 1 300); do
        if _ruvo_cups_scheduler_running; then
            _ruvo_cups_started_pid=$(cat "$pidfile")
            return 0
        fi
        sleep 0.1
    done
    _ruvo_cups_log "cupsd did not come up within 30 s; see $RUVO_CUPS_BASE/cups/log"
    [ -s "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
    return 1
}

_ruvo_cups_pdf_conf_text() {
    cat <<EOF
Out $RUVO_CUPS_BASE/$1
AnonDirName $RUVO_CUPS_BASE/$1
Label 1
Grp root
EOF
}

# The cups-pdf backend reads /etc/cups/cups-pdf-<queue>.conf at every job. A conf that
# says this already is left alone; one that says something else is kept for stop.
_ruvo_cups_write_pdf_conf() {
    local q=$1 conf=/etc/cups/cups-pdf-$1.conf saved
    mkdir -p "$RUVO_CUPS_BASE/$q"
    chmod 0755 "$RUVO_CUPS_BASE/$q"
    if [ -e "$conf" ]; then
        _ruvo_cups_pdf_conf_text "$q" | cmp -s - "$conf" && return 0
        saved=$(mktemp "$RUVO_CUPS_BASE/cups-pdf-$q.conf.XXXXXX") &&
            cp -p "$conf" "$saved" || return 1
        _ruvo_cups_changed_confs+=("$conf" "$saved")
    else
        _ruvo_cups_added_confs+=("$conf")
    fi
    _ruvo_cups_pdf_conf_text "$q" >"$conf"
}

_ruvo_cups_add_pdf_queue() {
    local q=$1 ppd=$RUVO_CUPS_BASE/cups/CUPS-PDF-$1.ppd
    _ruvo_cups_write_pdf_conf "$q"
    sed '/^\*PCFileName:/a *cupsManualCopies: True' /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd >"$ppd"
    lpadmin -p "$q" -E -v "cups-pdf:/$q" -P "$ppd" -o pdftops-renderer-default=pdftocairo \
        -o printer-error-policy=abort-job
}

_ruvo_cups_add_file_queue() {
    local q=$1
    mkdir -p "$RUVO_CUPS_BASE/$q"
    chmod 0755 "$RUVO_CUPS_BASE/$q"
    lpadmin -p "$q" -E -v "file://$RUVO_CUPS_BASE/$q/out.pdf" \
        -P /usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd -o PageSize=A4 \
        -o printer-error-policy=abort-job
}

_ruvo_cups_add_queues() {
    local q
    for q in "${RUVO_CUPS_QUEUES[@]}"; do
        if _ruvo_cups_queue_exists "$q"; then
            [ "$q" = RuvoFile ] || _ruvo_cups_write_pdf_conf "$q"
            continue
        fi
        case $q in
            RuvoFile) _ruvo_cups_add_file_queue "$q" ;;
            *) _ruvo_cups_add_pdf_queue "$q" ;;
        esac || {
            _ruvo_cups_log "could not add queue $q (a scheduler not started here needs" \
                "'FileDevice Yes' in its cups-files.conf for the file: queue)"
            return 1
        }
        _ruvo_cups_added_queues+=("$q")
    done
}

# The default printer is the scheduler's owner's to choose: set on our own scheduler,
# only looked at on another.
_ruvo_cups_check_default() {
    local current
    current=$(LC_ALL=C lpstat -d 2>/dev/null | sed -n 's/^system default destination: //p')
    [ "$current" = "$RUVO_CUPS_DEFAULT" ] ||
        _ruvo_cups_log "the running scheduler's default printer is '${current:-none}', not" \
            "$RUVO_CUPS_DEFAULT, and is left so; tests that print on the default printer fail"
}

cups_test_env_start() {
    mkdir -p "$RUVO_CUPS_BASE"
    # Several shells may start the environment at once; one at a time.
    local lockfd
    exec {lockfd}>"$RUVO_CUPS_BASE/.start.lock"
    flock "$lockfd"
    local rc=0
    {
        if _ruvo_cups_scheduler_running; then
            _ruvo_cups_all_queues_exist ||
                _ruvo_cups_log "a scheduler runs without the test queues; adding them to it"
            _ruvo_cups_add_queues && _ruvo_cups_check_default
        else
            _ruvo_cups_start_scheduler && _ruvo_cups_add_queues &&
                lpadmin -d "$RUVO_CUPS_DEFAULT"
        fi
    } || rc=$?
    exec {lockfd}>&-
    if [ $rc -ne 0 ]; then
        _ruvo_cups_log "the CUPS test environment is not ready"
        return $rc
    fi
    return 0
}

cups_test_env_stop() {
    local q pid=$_ruvo_cups_started_pid
    if [ -n "$pid" ]; then
        # Our own scheduler goes with its queues (they live in its own ServerRoot).
        if kill "$pid" 2>/dev/null; then
            local i
            for i in $(seq 1 100); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
        fi
        rm -f "$RUVO_CUPS_BASE/cups/cupsd.pid"
    else
        for q in "${_ruvo_cups_added_queues[@]}"; do
            lpadmin -x "$q" 2>/dev/null || true
        done
    fi
    for q in "${_ruvo_cups_added_confs[@]}"; do
        rm -f "$q"
    done
    local i
    for ((i = 0; i < ${#_ruvo_cups_changed_confs[@]}; i += 2)); do
        cp -p "${_ruvo_cups_changed_confs[i + 1]}" "${_ruvo_cups_changed_confs[i]}" &&
            rm -f "${_ruvo_cups_changed_confs[i + 1]}"
    done
    _ruvo_cups_started_pid=""
    _ruvo_cups_added_queues=()
    _ruvo_cups_added_confs=()
    _ruvo_cups_changed_confs=()
    return 0
}
