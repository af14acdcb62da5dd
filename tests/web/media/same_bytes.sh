#!/bin/sh
# make-media twice into fresh folders: the same files with the same bytes; every cue and welcome
# clip a two-second 320x180 H.264 clip of 50 frames, every picture a 320x180 JPEG, and no two
# clips alike.
# Usage: same_bytes.sh <make-media> <cue-clip-tool> <welcome-tool> <face-models-dir> <portrait>
set -eu
make_media=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_media" "$work/a" "$@"
"$make_media" "$work/b" "$@"
(cd "$work/a" && sha256sum -- *) >"$work/a.sums"
(cd "$work/b" && sha256sum -- *) >"$work/b.sums"
if ! cmp -s "$work/a.sums" "$work/b.sums"; then
  echo "two runs of make-media differ:" >&2
  diff "$work/a.sums" "$work/b.sums" >&2 || true
  exit 1
fi
cues="brows center down faces frown glance hand-face left nod pose-left pose-right right shake
      shoulder smile squint still surprised talk tilt-left tilt-right turns up"
clips="$cues welcome-before welcome-after welcome-eyes"
for cue in $clips; do
  file="$work/a/$cue.mp4"
  [ -s "$file" ] || { echo "no clip for $cue" >&2; exit 1; }
  got=$(ffprobe -v error -select_streams v:0 -count_frames \
        -show_entries stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_read_frames \
        -of csv=p=0 "$file")
  [ "$got" = "h264,320,180,yuv420p,25/1,50" ] || { echo "$cue.mp4 is $got" >&2; exit 1; }
  [ -z "$(ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 "$file")" ] ||
    { echo "$cue.mp4 has sound" >&2; exit 1; }
done
for picture in welcome-before welcome-after welcome-eyes eye-ask; do
  got=$(ffprobe -v error -show_entries stream=codec_name,width,height,pix_fmt -of csv=p=0 "$work/a/$picture.jpg")
  [ "$got" = "mjpeg,320,180,yuvj420p" ] || { echo "$picture.jpg is $got" >&2; exit 1; }
done
copies=$(for cue in $clips eye-ask; do grep -E " $cue\.(mp4|jpg)\$" "$work/a.sums" | cut -d' ' -f1; done | sort | uniq -d)
[ -z "$copies" ] || { echo "clips or pictures with the same bytes: $copies" >&2; exit 1; }
echo "make-media: the same bytes twice, $(echo $clips | wc -w) clips"
