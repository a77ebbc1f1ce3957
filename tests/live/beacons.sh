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

# A TNC on a free port of the loopback interface, for the first connection:
#   serve FILE [REPEATS]: FILE, then again REPEATS times a second apart, and
#     holds the connection;
#   flood FILE: FILE over and over as fast as the connection takes it (at
#     most 60 s or 20,000 times);
#   trickle FILE: FILE's frames one every 0.3 s, and holds the connection.
# OUT gets "port N" once it listens. Sets tnc_pid and tnc_port (empty when
# it did not start).
start_tnc() {  # start_tnc HOW FILE OUT [REPEATS]
  rm -f "$3"
  perl -MIO::Socket::INET -e '
    my ($how, $in, $out, $repeats) = @ARGV;
    my $server = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1, ReuseAddr => 1)
      or die "listen: $!";
    open(my $said, ">", $out) or die "$out: $!";
    $said->autoflush(1);
    print $said "port ", $server->sockport, "\n";
    $SIG{PIPE} = "IGNORE";
    open(my $frames, "<:raw", $in) or die "$in: $!";
    my $data = do { local $/; <$frames> };
    my $client = $server->accept or die "accept: $!";
    $client->autoflush(1);
    if ($how eq "flood") {
      my $end = time + 60;
      for (1 .. 20000) { last if time > $end; print $client $data or last }
      exit 0;
    }
    if ($how eq "trickle") {
      for my $frame (split /(?<=\xc0)(?=\xc0)/, $data) { print $client $frame; select(undef, undef, undef, 0.3) }
    } else {
      print $client $data;
      for (1 .. ($repeats // 0)) { sleep 1; print $client $data }
    }
    sleep 60;
  ' "$@" &
  tnc_pid=$!
  tnc_port=""
  local _
  for _ in $(seq 100); do
    grep -q "^port " "$3" 2>/dev/null && break
    sleep 0.1
  done
  tnc_port=$(sed -n 's/^port //p' "$3" 2>/dev/null)
}
