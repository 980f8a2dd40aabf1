#!/usr/bin/env bash
# Signs Windows files in place (Authenticode, SHA-256) with osslsigncode, when the README's
# variables name a certificate; without them it does nothing:
#   KORVEX_SIGN_CERTIFICATE    the code-signing certificate with its key, a PKCS #12 file (.pfx)
#   KORVEX_SIGN_PASSWORD_FILE  a file that holds the certificate's password (osslsigncode reads it
#                              itself: the password is on no command line and in no log)
#   KORVEX_SIGN_TIMESTAMP      optional: a time-stamp server's URL (RFC 3161), so that the
#                              signature stays valid after the certificate expires
#   sign.sh FILE...
set -euo pipefail
[ -n "${KORVEX_SIGN_CERTIFICATE:-}" ] || exit 0
if [ ! -f "$KORVEX_SIGN_CERTIFICATE" ]; then
    echo "sign: the certificate file is missing: $KORVEX_SIGN_CERTIFICATE" >&2
    exit 1
fi
if [ -z "${KORVEX_SIGN_PASSWORD_FILE:-}" ] || [ ! -f "$KORVEX_SIGN_PASSWORD_FILE" ]; then
    echo "sign: KORVEX_SIGN_PASSWORD_FILE names no file with the certificate's password" >&2
    exit 1
fi
for file in "$@"; do
    signed="$file.signed"
    rm -f "$signed"
    # Only osslsigncode's own verdict is shown: its output names files, never the password.
    if ! osslsigncode sign -pkcs12 "$KORVEX_SIGN_CERTIFICATE" -readpass "$KORVEX_SIGN_PASSWORD_FILE" -h sha256 \
            -n KORVEX ${KORVEX_SIGN_TIMESTAMP:+-ts "$KORVEX_SIGN_TIMESTAMP"} -in "$file" -out "$signed" >"$signed.log" 2>&1; then
        echo "sign: $file could not be signed:" >&2
        cat "$signed.log" >&2
        rm -f "$signed" "$signed.log"
        exit 1
    fi
    rm -f "$signed.log"
    mv "$signed" "$file"
    echo "signed: $(basename "$file")"
done
