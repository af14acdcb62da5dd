#!/bin/bash
# Installs the virtual microphone "Vesmor Microphone" for the user who runs it; nothing here needs
# or asks for administrator rights.
#
#   install.sh <carried bundle> <allowed writer>
#
# <carried bundle> is the program's VesmorMicrophone.driver; <allowed writer> the absolute path of
# the program whose processes may write the microphone ring. The script writes only inside the
# user's XDG folders:
#   $XDG_DATA_HOME/vesmor/VesmorMicrophone.driver               the bundle (staged, then renamed;
#                                                               its broker exec-only)
#   $XDG_CONFIG_HOME/systemd/user/vesmor-mic-broker.{service,socket}
#   $XDG_CONFIG_HOME/pipewire/pipewire.conf.d/vesmor-mic.conf   the source node for PipeWire
#   $XDG_CONFIG_HOME/alsa/asoundrc                              one marked line, added once
# The configuration is the account's, shared by every copy of the program: the driver that the
# asoundrc line names is the account's one install, and a copy started with another data folder
# updates that one in place. Only when the named driver is gone does the install move into this
# data folder (and the configuration with it).
# The user's asoundrc keeps its content byte for byte. A file that can't be read stops the
# install before anything changes. Exit 0 on success; otherwise a message on standard error.
set -euo pipefail
umask 022

die() {
  printf 'install.sh: %s\n' "$*" >&2
  exit 1
}

[[ $# -eq 2 ]] || die "usage: install.sh <carried bundle> <allowed writer>"
carried=$1
writer=$2
[[ -f $carried/Contents/Info.plist ]] || die "no driver bundle at $carried"
[[ $writer == /* ]] || die "the allowed writer must be an absolute path: $writer"

# An XDG variable counts only when it names an absolute path.
xdg() {
  local value=$1 fallback=$2
  if [[ $value == /* ]]; then printf '%s' "$value"; else printf '%s' "$HOME/$fallback"; fi
}
[[ ${HOME:-} == /* || ${XDG_DATA_HOME:-} == /* && ${XDG_CONFIG_HOME:-} == /* ]] ||
  die "neither HOME nor the XDG folders name an absolute folder"
data_home=$(xdg "${XDG_DATA_HOME:-}" .local/share)
config_home=$(xdg "${XDG_CONFIG_HOME:-}" .config)

units=$config_home/systemd/user
fragments=$config_home/pipewire/pipewire.conf.d
asoundrc=$config_home/alsa/asoundrc
marker='# Vesmor Microphone'
alsa_conf=Contents/alsa/asound-vesmor.conf

# A word of a unit's command line by systemd's rules: quoted, with \ " escaped and the
# specifier and variable signs doubled.
systemd_word() {
  local text=$1
  [[ $text != *[[:cntrl:]]* ]] || die "a control character in $text"
  text=${text//\\/\\\\}
  text=${text//\"/\\\"}
  text=${text//%/%%}
  text=${text//\$/\$\$}
  printf '"%s"' "$text"
}

# A quoted string of ALSA's configuration syntax.
alsa_string() {
  local text=$1
  text=${text//\\/\\\\}
  text=${text//\"/\\\"}
  printf '"%s"' "$text"
}

# Read everything first: an unreadable user file stops the install with nothing changed.
existing_rc=
if [[ -e $asoundrc || -L $asoundrc ]]; then
  [[ -f $asoundrc && -r $asoundrc ]] || die "can't read $asoundrc"
  existing_rc=$(cat -- "$asoundrc" && printf x) || die "can't read $asoundrc"
  existing_rc=${existing_rc%x}
fi
rc_lines=()
[[ -z $existing_rc ]] || mapfile -t rc_lines < <(printf '%s' "$existing_rc")

# Our line in the asoundrc, in the form of this version or of an earlier one (a plain include,
# which breaks every ALSA program of the account once its file is gone).
ours() { [[ $1 == "<"*"> $marker" || $1 == '@hooks [ { func load files [ "'*'" ] errors false } ] '"$marker" ]]; }
# The driver folder that our line names, or nothing.
named_driver() {
  local path=$1
  path=${path#<}
  path=${path#'@hooks [ { func load files [ "'}
  path=${path%"> $marker"}
  path=${path%'" ] errors false } ] '"$marker"}
  [[ $path == /*/"$alsa_conf" ]] && printf '%s' "${path%/"$alsa_conf"}"
}
# A driver that is there: its identity and the definition ALSA reads.
driver_there() { [[ -f $1/Contents/Info.plist && -f $1/$alsa_conf ]]; }

# The account's install: the driver our line names while it is there, else this data folder's.
target=$data_home/vesmor/VesmorMicrophone.driver
for line in "${rc_lines[@]}"; do
  if ours "$line"; then
    named=$(named_driver "$line") || continue
    if driver_there "$named"; then target=$named; fi
    break
  fi
done

# The line needs a path that an ALSA string holds as it is.
if [[ $target != /* || $target == *'"'* || $target == *'\'* || $target == *[[:cntrl:]]* ]]; then
  die "the data folder's path can't be named in an ALSA configuration: $target"
fi
# ALSA loads the definition through a hook that passes over a missing file: a driver folder that
# went away leaves the account's sound as it was, without Vesmor Microphone.
include_line="@hooks [ { func load files [ \"$target/$alsa_conf\" ] errors false } ] $marker"

# 1. The bundle: a staged copy beside the target, renamed into place. The ALSA definition names
# the module by its installed path.
target_parent=$(dirname -- "$target")
mkdir -p -- "$target_parent"
staging=$(mktemp -d "$target_parent/.VesmorMicrophone.driver.XXXXXX")
placed=false
finished=false
# A run that fails once the bundle is in place leaves it without its identity, so the program's
# next start finds the driver missing and installs it again.
cleanup() {
  rm -rf -- "$staging" "${old:-}"
  if $placed && ! $finished; then rm -f -- "$target/Contents/Info.plist"; fi
}
trap cleanup EXIT
cp -R -- "$carried/Contents" "$staging/Contents"
chmod 755 "$staging"
# The broker is installed as the app and the camera are: a program its user can't read, which the
# kernel starts not dumpable, so no other program of the account can open its memory or descriptors
# even in the moment between its exec and its own first code.
chmod 0111 "$staging/Contents/vesmor-mic-broker"
module=$(alsa_string "$target/Contents/libasound_module_pcm_vesmor.so")
conf=$staging/Contents/alsa/asound-vesmor.conf
{
  while IFS= read -r line || [[ -n $line ]]; do
    printf '%s\n' "${line//\"libasound_module_pcm_vesmor.so\"/$module}"
  done <"$carried/Contents/alsa/asound-vesmor.conf"
} >"$conf.new"
mv -- "$conf.new" "$conf"
updated=false
if [[ -e $target ]]; then
  updated=true
  old=$(mktemp -d "$target_parent/.VesmorMicrophone.driver.old.XXXXXX")
  mv -T -- "$target" "$old/driver"
fi
mv -T -- "$staging" "$target"
placed=true

# 2. The broker's units, pointing into the installed copy.
mkdir -p -- "$units"
exec_start="ExecStart=$(systemd_word "$target/Contents/vesmor-mic-broker") --writer $(systemd_word "$writer")"
{
  while IFS= read -r line || [[ -n $line ]]; do
    if [[ $line == ExecStart=* ]]; then printf '%s\n' "$exec_start"; else printf '%s\n' "$line"; fi
  done <"$target/Contents/systemd/vesmor-mic-broker.service"
} >"$units/vesmor-mic-broker.service.new"
mv -- "$units/vesmor-mic-broker.service.new" "$units/vesmor-mic-broker.service"
cp -- "$target/Contents/systemd/vesmor-mic-broker.socket" "$units/vesmor-mic-broker.socket.new"
mv -- "$units/vesmor-mic-broker.socket.new" "$units/vesmor-mic-broker.socket"

# 3. The source node for PipeWire, from its next start on.
mkdir -p -- "$fragments"
cp -- "$target/Contents/pipewire/vesmor-mic.conf" "$fragments/vesmor-mic.conf.new"
mv -- "$fragments/vesmor-mic.conf.new" "$fragments/vesmor-mic.conf"

# 4. ALSA reads the definition through one marked line in the user's asoundrc (alsa-lib reads
# $XDG_CONFIG_HOME/alsa/asoundrc). Our earlier line for another place or of an earlier form is
# replaced; the user's lines stay as they are.
has_line=false
has_other=false
for line in "${rc_lines[@]}"; do
  if [[ $line == "$include_line" ]]; then has_line=true; elif ours "$line"; then has_other=true; fi
done
if ! $has_line; then
  mkdir -p -- "$config_home/alsa"
  if $has_other; then
    # Written through the existing file, so a link the user keeps there stays a link.
    rewritten=
    for line in "${rc_lines[@]}"; do
      if ours "$line"; then line=$include_line; fi
      rewritten+=$line$'\n'
    done
    [[ $existing_rc == *$'\n' ]] || rewritten=${rewritten%$'\n'}
    printf '%s' "$rewritten" >"$asoundrc"
  else
    if [[ -n $existing_rc && $existing_rc != *$'\n' ]]; then printf '\n' >>"$asoundrc"; fi
    printf '%s\n' "$include_line" >>"$asoundrc"
  fi
fi

# 5. The broker starts with the first program that asks for the ring.
systemctl --user daemon-reload
systemctl --user enable --now vesmor-mic-broker.socket
if $updated; then systemctl --user try-restart vesmor-mic-broker.service; fi

# 6. A running PipeWire gets the node now, without a restart: a node that outlives pw-cli, with
# the fragment's properties. Without a running PipeWire its next start reads the fragment.
if pw-cli info 0 >/dev/null 2>&1 && ! pw-cli ls Node 2>/dev/null | grep -q 'node.name = "vesmor_microphone"'; then
  props=
  in_args=false
  while IFS= read -r line || [[ -n $line ]]; do
    if [[ $line =~ ^[[:space:]]*args[[:space:]]*=[[:space:]]*\{ ]]; then in_args=true; continue; fi
    if $in_args && [[ $line =~ ^[[:space:]]*\} ]]; then break; fi
    if $in_args; then props+=" ${line%%#*}"; fi
  done <"$fragments/vesmor-mic.conf"
  pw-cli create-node adapter "{$props object.linger = true }" >/dev/null ||
    die "PipeWire didn't create the node Vesmor Microphone"
fi
finished=true
exit 0
