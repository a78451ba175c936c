#!/usr/bin/env bash
# Draws the pictures the windows show, from simple shapes and the desktop's
# DejaVu font, so every picture is our own and can be remade at will:
#   portrait.png  80 x 60   sample portrait in the main window's picture panel
#   banner.png    370 x 40  banner along the bottom of the main window
#   welcome.png   205 x 149 the launcher's welcome picture
#   kestra-64.png, kestra-256.png  the program icon
# Needs ImageMagick. Run from anywhere; writes beside this script.
set -euo pipefail
cd "$(dirname "$0")"
font=DejaVu-Sans-Bold
# 256-colour PNGs, no timestamps, so a rerun gives the same bytes.
opts=(-strip -define "png:exclude-chunks=date,time" -colors 256)

# A stylised face: head, hair, shoulders and a few strokes, on a soft sky.
convert -size 80x60 gradient:'#b8d8f0'-'#e8f0f8' \
    -fill '#3a4a7a' -draw 'ellipse 40,64 30,16 0,360' \
    -fill '#e8b890' -draw 'rectangle 35,36 45,48' \
    -fill '#f0c8a0' -draw 'ellipse 40,27 13,16 0,360' \
    -fill '#5a3a20' -draw 'ellipse 40,16 14,8 180,360' \
    -draw 'polygon 26,18 30,12 31,26' -draw 'polygon 54,18 50,12 49,26' \
    -fill '#2a2a3a' -draw 'circle 35,26 36,26' -draw 'circle 45,26 46,26' \
    -stroke '#a05040' -strokewidth 1 -fill none -draw 'arc 35,31 45,37 20,160' \
    "${opts[@]}" PNG8:portrait.png

# The operator's banner: a sound-wave mark, the name and the web address.
convert -size 370x40 gradient:'#1a3a6a'-'#2a6aa0' \
    -stroke '#f0c040' -strokewidth 3 -fill none \
    -draw 'line 12,18 12,22' -draw 'line 18,14 18,26' -draw 'line 24,8 24,32' \
    -draw 'line 30,14 30,26' -draw 'line 36,18 36,22' -stroke none \
    -font "$font" -fill white -pointsize 16 -annotate +48+18 'Kestra Voice Services' \
    -font DejaVu-Sans -fill '#f0c040' -pointsize 11 -annotate +48+33 'www.kestra.example' \
    -font DejaVu-Sans -fill '#d0e0f0' -pointsize 10 -annotate +262+25 'voice mail & paging' \
    "${opts[@]}" PNG8:banner.png

# The welcome picture: a bird in flight over hills, the greeting, and room
# at the bottom for the launcher's button.
convert -size 205x149 gradient:'#fff2d0'-'#f0a860' \
    -fill '#6a9a50' -draw 'ellipse 50,150 90,30 0,360' \
    -fill '#4a7a40' -draw 'ellipse 170,155 80,35 0,360' \
    -fill '#5a3a28' -draw 'polygon 70,58 102,48 134,58 106,54 102,66 98,54' \
    -draw 'polygon 100,52 104,52 108,46 110,48' \
    -fill '#f8e8b0' -draw 'circle 170,28 182,28' \
    -font "$font" -fill '#3a2a5a' -pointsize 17 -gravity north -annotate +0+8 'Welcome to Kestra' \
    -font DejaVu-Sans -pointsize 10 -annotate +0+78 'voice mail and paging' \
    "${opts[@]}" PNG8:welcome.png

# The icon: a speech bubble holding a sound wave.
for size in 64 256; do
    convert -size 256x256 xc:none \
        -fill '#2a6aa0' -draw 'roundrectangle 16,24 240,184 40,40' \
        -draw 'polygon 60,176 112,176 56,236' \
        -stroke '#f0c040' -strokewidth 18 -draw 'line 64,98 64,110' \
        -draw 'line 96,80 96,128' -draw 'line 128,56 128,152' \
        -draw 'line 160,80 160,128' -draw 'line 192,96 192,112' \
        -resize "${size}x${size}" -strip -define "png:exclude-chunks=date,time" \
        "kestra-$size.png"
done
