#!/bin/sh
# A compiler launcher for sources that are checked, not built: the compiler
# reads the file and writes its dependencies but makes no code, and an empty
# object stands for it so that the build knows the check is done.
out=
prev=
for arg; do
  [ "$prev" = -o ] && out=$arg
  prev=$arg
done
"$@" -fsyntax-only && : >"$out"
