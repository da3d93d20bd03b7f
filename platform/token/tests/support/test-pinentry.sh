#!/bin/sh
# A pinentry for tests: speaks the Assuan protocol and answers GETPIN as the test's environment
# says. TESK_TEST_PINENTRY: "answer" (default; the PIN in TESK_TEST_PIN, already
# percent-escaped), "cancel", "silent" (never answers) or "garbage" (breaks the protocol).
# Every run appends one line to TESK_TEST_PINENTRY_LOG when it is set, and every command it
# receives to TESK_TEST_PINENTRY_TRANSCRIPT when that is set (after a first line with its
# DISPLAY).
mode="${TESK_TEST_PINENTRY:-answer}"
[ -n "${TESK_TEST_PINENTRY_LOG:-}" ] && echo run >>"$TESK_TEST_PINENTRY_LOG"
[ -n "${TESK_TEST_PINENTRY_TRANSCRIPT:-}" ] && printf 'ENV DISPLAY=%s\n' "${DISPLAY:-}" >>"$TESK_TEST_PINENTRY_TRANSCRIPT"
echo "OK Pleased to meet you"
while IFS= read -r line; do
    [ -n "${TESK_TEST_PINENTRY_TRANSCRIPT:-}" ] && printf '%s\n' "$line" >>"$TESK_TEST_PINENTRY_TRANSCRIPT"
    case "$line" in
    GETPIN)
        case "$mode" in
        cancel) echo "ERR 83886179 Operation cancelled <Pinentry>" ;;
        silent) exec sleep 30 ;;
        garbage) echo "INQUIRE SOMETHING" ;;
        *) printf 'D %s\nOK\n' "${TESK_TEST_PIN:-}" ;;
        esac
        ;;
    BYE) echo "OK closing connection"; exit 0 ;;
    *) echo OK ;;
    esac
done
