#!/usr/bin/env bash
# Builds the update installer of a product from one release to the next, as a
# CI job: fetches selfpatch and both releases, builds the installer from the
# project file, checks it against both releases, signs it, checks the
# signature, and publishes the signed installer with its SHA-256 checksum.
# Nothing is published unless every step passed.
#
# Settings, from the environment:
#   SELFPATCH_URL      the selfpatch release for Linux (selfpatch-VERSION-linux-x86_64.tar.gz)
#   SELFPATCH_SHA256   its SHA-256, from that release's SHA256SUMS
#   OLD_URL, NEW_URL   the product's two releases: .zip or .tar.gz archives of the
#                      installed files (the archive's top level is the install folder)
#   OLD_SHA256, NEW_SHA256  (optional) their SHA-256
#   OLD_VERSION, NEW_VERSION  the two versions' names, e.g. 2.0 and 3.0
#   PROJECT            the project file, in a folder of its own that is copied
#                      whole (with the follow-up programs that [pack] run names);
#                      its [folders] must read new = "new", old = ["old"], and
#                      @OLD_VERSION@ / @NEW_VERSION@ in it are replaced by the versions
#   SIGN_PKCS12        the code-signing certificate and key (PKCS#12 file)
#   SIGN_PASSWORD      its password
#   SIGN_NAME          (optional) the description in the signature; default "Update"
#   SIGN_TIMESTAMP_URL (optional) an RFC 3161 time-stamping service
#   SIGN_CA_FILE       (optional) the certificates that the signature is checked
#                      against; default the system's
#   PUBLISH_DIR        where the installer and its checksum go
#   UPDATE_NAME        (optional) the installer's file name; default
#                      update-OLD_VERSION-to-NEW_VERSION.exe
#   WORK_DIR           (optional) a scratch folder; default a new temporary one
#
# Needs: bash, curl, sha256sum, tar, unzip (for .zip releases), osslsigncode.
set -euo pipefail

for name in SELFPATCH_URL SELFPATCH_SHA256 OLD_URL NEW_URL OLD_VERSION NEW_VERSION PROJECT \
            SIGN_PKCS12 SIGN_PASSWORD PUBLISH_DIR; do
  if [ -z "${!name:-}" ]; then echo "build-update: $name is not set" >&2; exit 2; fi
done
update_name=${UPDATE_NAME:-update-$OLD_VERSION-to-$NEW_VERSION.exe}
if [ -n "${WORK_DIR:-}" ]; then
  work=$WORK_DIR
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
project_dir=$(cd "$(dirname "$PROJECT")" && pwd)
publish_dir=$(mkdir -p "$PUBLISH_DIR" && cd "$PUBLISH_DIR" && pwd)

step() { echo "== $*"; }

# fetch URL FILE [SHA256]: downloads URL (file:// too) and checks its hash.
fetch() {
  curl --fail --silent --show-error --location --retry 3 -o "$2" "$1"
  if [ -n "${3:-}" ]; then
    echo "$3  $2" | sha256sum --check --quiet || { echo "build-update: $1: wrong SHA-256" >&2; exit 1; }
  fi
}

# unpack ARCHIVE FOLDER: a release's installed files into FOLDER.
unpack() {
  rm -rf "$2"
  mkdir -p "$2"
  case "$1" in
    *.zip) unzip -q "$1" -d "$2" ;;
    *.tar.gz | *.tgz) tar -xzf "$1" -C "$2" ;;
    *) echo "build-update: $1: not a .zip or .tar.gz archive" >&2; exit 1 ;;
  esac
}

archive_name() { local name=${1##*/}; echo "${name%%\?*}"; }

step "selfpatch"
fetch "$SELFPATCH_URL" "$work/selfpatch.tar.gz" "$SELFPATCH_SHA256"
rm -rf "$work/selfpatch"
mkdir -p "$work/selfpatch"
tar -xzf "$work/selfpatch.tar.gz" -C "$work/selfpatch" --strip-components=1
selfpatch="$work/selfpatch/bin/selfpatch"
"$selfpatch" --version

step "the product's releases $OLD_VERSION and $NEW_VERSION"
project="$work/project"
rm -rf "$project"
mkdir -p "$project"
cp -R "$project_dir/." "$project/"
fetch "$OLD_URL" "$work/$(archive_name "$OLD_URL")" "${OLD_SHA256:-}"
fetch "$NEW_URL" "$work/$(archive_name "$NEW_URL")" "${NEW_SHA256:-}"
unpack "$work/$(archive_name "$OLD_URL")" "$project/old"
unpack "$work/$(archive_name "$NEW_URL")" "$project/new"
sed -e "s/@OLD_VERSION@/$OLD_VERSION/g" -e "s/@NEW_VERSION@/$NEW_VERSION/g" \
  "$PROJECT" > "$project/update.toml"

step "build"
unsigned="$work/unsigned.exe"
(cd "$project" && "$selfpatch" build update.toml -o "$unsigned" --quiet)

step "verify against both releases"
"$selfpatch" verify "$unsigned" --from "$project/old" --from "$project/new"

step "sign"
signed="$work/$update_name"
rm -f "$signed"
password_file="$work/sign-password"
(umask 077 && printf '%s' "$SIGN_PASSWORD" > "$password_file")
sign_args=(-pkcs12 "$SIGN_PKCS12" -readpass "$password_file" -h sha256 -n "${SIGN_NAME:-Update}")
if [ -n "${SIGN_TIMESTAMP_URL:-}" ]; then sign_args+=(-ts "$SIGN_TIMESTAMP_URL"); fi
status=0
osslsigncode sign "${sign_args[@]}" -in "$unsigned" -out "$signed" >/dev/null || status=$?
rm -f "$password_file"
if [ "$status" -ne 0 ]; then echo "build-update: signing failed" >&2; exit 1; fi
verify_args=()
if [ -n "${SIGN_CA_FILE:-}" ]; then verify_args=(-CAfile "$SIGN_CA_FILE"); fi
osslsigncode verify "${verify_args[@]}" -in "$signed" >/dev/null
# The signature is appended to the installer: what it carries is unchanged.
"$selfpatch" verify "$signed" --from "$project/old" >/dev/null

step "publish"
(cd "$work" && sha256sum "$update_name" > "$update_name.sha256")
cp "$signed" "$work/$update_name.sha256" "$publish_dir/"
cat "$publish_dir/$update_name.sha256"
