#!/bin/sh
# A pinentry for tests: speaks the Assuan protocol and answers GETPIN as the test's environment
# says. TESK_TEST_PINENTRY: "answer" (default; the PIN in TESK_TEST_PIN, already
# percent-escaped), "cancel", "silent" (never answers), "garbage" (breaks the protocol), "wait"
# (a person who has not typed yet: appends "waiting <its process id>" to TESK_TEST_PINENTRY_LOG,
# then answers once the file TESK_TEST_PINENTRY_RELEASE exists), "no-display" (a graphical one
# whose toolkit finds no display it can use: it ends before its greeting) or "no-terminal" (a
# terminal one without a terminal: it greets, then answers GETPIN with an error).
# Every run appends one line to TESK_TEST_PINENTRY_LOG when it is set, and every command it
# receives to TESK_TEST_PINENTRY_TRANSCRIPT when that is set (after a first line with its
# DISPLAY and QT_QPA_PLATFORM). With TESK_TEST_PINENTRY_NOISE set it writes two lines of its own
# to its standard error first, as a real one does (a missing catalogue, Caps Lock); set to
# "unterminated", the second one ends without a newline.
mode="${TESK_TEST_PINENTRY:-answer}"
if [ -n "${TESK_TEST_PINENTRY_NOISE:-}" ]; then
    echo "pinentry: catalogue not found" >&2
    if [ "$TESK_TEST_PINENTRY_NOISE" = unterminated ]; then
        printf 'pinentry: Caps Lock is on' >&2
    else
        echo "pinentry: Caps Lock is on" >&2
    fi
fi
[ -n "${TESK_TEST_PINENTRY_LOG:-}" ] && echo run >>"$TESK_TEST_PINENTRY_LOG"
[ -n "${TESK_TEST_PINENTRY_TRANSCRIPT:-}" ] &&
    printf 'ENV DISPLAY=%s QT_QPA_PLATFORM=%s\n' "${DISPLAY:-}" "${QT_QPA_PLATFORM:-}" >>"$TESK_TEST_PINENTRY_TRANSCRIPT"
if [ "$mode" = no-display ]; then
    echo 'qt.qpa.plugin: Could not find the Qt platform plugin "wayland" in ""' >&2
    exit 134
fi
echo "OK Pleased to meet you"
while IFS= read -r line; do
    [ -n "${TESK_TEST_PINENTRY_TRANSCRIPT:-}" ] && printf '%s\n' "$line" >>"$TESK_TEST_PINENTRY_TRANSCRIPT"
    case "$line" in
    GETPIN)
        case "$mode" in
        cancel) echo "ERR 83886179 Operation cancelled <Pinentry>" ;;
        silent) exec sleep 30 ;;
        garbage) echo "INQUIRE SOMETHING" ;;
        no-terminal) echo "ERR 83918950 Inappropriate ioctl for device <Pinentry>" ;;
        wait)
            [ -n "${TESK_TEST_PINENTRY_LOG:-}" ] && echo "waiting $$" >>"$TESK_TEST_PINENTRY_LOG"
            while [ ! -e "${TESK_TEST_PINENTRY_RELEASE:?}" ]; do sleep 0.05; done
            printf 'D %s\nOK\n' "${TESK_TEST_PIN:-}"
            ;;
        *) printf 'D %s\nOK\n' "${TESK_TEST_PIN:-}" ;;
        esac
        ;;
    BYE) echo "OK closing connection"; exit 0 ;;
    *) echo OK ;;
    esac
done
