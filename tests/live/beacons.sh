# Beacons for the live tests, sourced. beacon_info I prints the 58 bytes
# after the AX.25 header of beacon I as hex pairs; the header is the one the
# TNC builds for "KORVL>CQ": destination CQ, source KORVL, UI, no layer 3.
beacon_header="86 a2 40 40 40 40 e0 96 9e a4 ac 98 40 e1 03 f0"
beacon_info() {
  local i=$1 k hex out=()
  for ((k = 17; k <= 74; k++)); do
    # Channel bytes vary with the beacon and the position; FEND and FESC
    # come up among them.
    printf -v hex '%02x' $(( (i * 37 + k * 11 + (i * k) % 7) % 256 ))
    out+=("$hex")
  done
  echo "${out[*]}"
}
# The monitor line gen_packets takes: every byte as <0xNN>.
beacon_monitor_line() {
  local hex
  printf 'KORVL>CQ:'
  for hex in $(beacon_info "$1"); do printf '<0x%s>' "$hex"; done
}
# The beacon's KISS frame as the TNC serves it.
beacon_kiss_frame() {
  local hex
  printf '\300\000'
  for hex in $beacon_header $(beacon_info "$1"); do
    case $hex in
      c0) printf '\333\334' ;;
      db) printf '\333\335' ;;
      *) printf "\\x$hex" ;;
    esac
  done
  printf '\300'
}
# Audio of beacons FIRST..LAST, raw 16-bit samples at 44100 Hz, one
# gen_packets run each (it keeps a line end in the frame).
beacon_audio() {
  local first=$1 last=$2 out=$3 i
  : >"$out"
  for i in $(seq "$first" "$last"); do
    beacon_monitor_line "$i" | gen_packets -r 44100 -o "$out.$i.wav" - >/dev/null 2>&1 || return 1
    tail -c +45 "$out.$i.wav" >>"$out"
    rm -f "$out.$i.wav"
  done
}
