#!/usr/bin/env bash
# Composes the built pictures into mock screens, placed where the game draws them, for a
# look by eye: title, day menu, shop, slot machine, and a contact sheet of every picture.
#   assets/preview.sh [BUILD_DIR]   -> BUILD_DIR/asset_preview/*.png
set -euo pipefail
BUILD="${1:-$(cd "$(dirname "$0")/.." && pwd)/build}"
CG="$BUILD/cg"
OUT="$BUILD/asset_preview"
mkdir -p "$OUT"
IM=/usr/bin/convert
FONT=/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf
png() { echo "png:$CG/$1.img"; }
# A keyed picture, exact black made transparent, as the game's colour key does.
keyed() { echo "( $(png "$1") -transparent #000000 )"; }

# Title: tiled background, logo, the line drawn twice, and the game's texts.
$IM -size 640x480 xc:black \
    \( -size 640x480 tile:"$(png menu_back)" \) -composite \
    $(keyed menu_top_a) -geometry +100+62 -composite \
    $(keyed menu_line) -geometry +24+179 -composite \
    $(keyed menu_line) -geometry -616+179 -composite \
    -font "$FONT" -pointsize 20 \
    -fill white -annotate +250+260 "はじめから" -fill "rgb(100,100,100)" -annotate +250+290 "つづきから" \
    -fill "rgb(100,100,100)" -annotate +250+320 "オプション" \
    -fill "rgb(200,0,0)" -pointsize 16 -annotate +230+366 "「↑」「↓」：選択" -annotate +230+392 "「ＥＮＴＥＲ」：決定" \
    -fill "rgb(80,80,150)" -annotate +370+446 "Ver 1.00" \
    "$OUT/title.png"

# Day menu: one row of the background, the panel, today's and tomorrow's banners, icons.
$IM -size 640x480 xc:black \
    \( -size 640x480 tile:"$(png back_b)" \) -composite \
    "$(png menu_menubar)" -geometry +180+25 -composite \
    \( "$(png icon_item)" -crop 43x43+0+0 +repage \) -geometry +20+335 -composite \
    \( "$(png icon_item)" -crop 43x43+43+0 +repage \) -geometry +70+335 -composite \
    "$(png bunner_event_01)" -geometry +330+400 -composite \
    "$(png bunner_event_03)" -geometry +488+400 -composite \
    -font "$FONT" -pointsize 20 \
    -fill "rgb(255,200,100)" -annotate +262+134 "打ちに行く" \
    -fill "rgb(50,50,50)" -annotate +262+164 "１日を終える" -annotate +262+194 "ステータス" \
    -annotate +262+224 "ショップ" -annotate +262+254 "セーブ" -annotate +262+284 "タイトルへ" \
    -fill black -pointsize 16 -annotate +450+356 "「↑」「↓」：選択" -annotate +450+376 "「ＥＮＴＥＲ」：決定" \
    -fill white -pointsize 16 -annotate +20+400 "今　　日" -annotate +180+400 "明　　日" \
    -fill "rgb(200,200,200)" -pointsize 13 -annotate +20+420 "日数" -annotate +100+420 "所持金" \
    -fill white -pointsize 40 -annotate +20+470 "1日目  30000円" \
    "$OUT/day_menu.png"

# Shop: scrolling background row, icons and rows, hints, info box, then the keyed frame.
$IM -size 640x480 xc:black \
    \( -size 640x480 xc:none \( "$(png back_a)" \) -geometry +0+0 -composite \
       \( "$(png back_a)" \) -geometry +200+0 -composite \( "$(png back_a)" \) -geometry +400+0 -composite \
       \( "$(png back_a)" \) -geometry +600+0 -composite \) -composite \
    \( "$(png icon_item)" -crop 43x43+0+0 +repage \) -geometry +220+160 -composite \
    \( "$(png icon_item)" -crop 43x43+43+0 +repage \) -geometry +220+240 -composite \
    -font "$FONT" -pointsize 20 \
    -fill "rgb(250,250,150)" -annotate +270+120 "カネをうむ槌　50000円" \
    -fill "rgb(150,150,150)" -annotate +270+190 "設定キー　　 80000円" -annotate +270+270 "やめる" \
    -fill "rgb(200,0,0)" -pointsize 16 -annotate +230+366 "「↑」「↓」：選択" -annotate +230+392 "「ＥＮＴＥＲ」：購入" \
    -fill black -draw "rectangle 170,415 579,469" \
    -fill white -pointsize 14 -annotate +180+440 "毎日すこしずつお金がふえる" \
    $(keyed menu_shop_a) -geometry +0+0 -composite \
    "$OUT/shop.png"

# Slot machine: face, 7-7-7 on a diagonal with the centre lit, counters, payout, lit lamp,
# stop and bet buttons, the fourth reel at rest (dark), setting picture and banner.
reel() { # column x, three symbols top to bottom
    echo "$(png "$2") -geometry +$1+70 -composite $(png "$3") -geometry +$1+130 -composite $(png "$4") -geometry +$1+190 -composite"
}
digits() { # x y number: keyed 22x30 digits
    local x=$1 y=$2 n=$3 out="" i d
    for ((i = 0; i < ${#n}; i++)); do
        d=${n:i:1}
        out+=" ( $(png count) -crop 22x30+$((d * 22))+0 +repage -transparent #000000 ) -geometry +$((x + i * 22))+$y -composite"
    done
    echo "$out"
}
$IM "$(png slot_zanpei)" \
    $(reel 139 e_7 e_cherry e_replay) $(reel 268 e_reg eb_7 e_tool) $(reel 397 e_chochin e_replay e_7) \
    $(digits 100 10 12) $(digits 276 10 1234) $(digits 492 10 50) $(digits 549 213 15) \
    $(keyed kokuchi_bonus) -geometry +530+80 -composite \
    \( $(png button_stop) -crop 30x30+0+0 +repage -transparent '#000000' \) -geometry +225+302 -composite \
    \( $(png button_stop) -crop 30x30+30+0 +repage -transparent '#000000' \) -geometry +315+302 -composite \
    \( $(png button_stop) -crop 30x30+60+0 +repage -transparent '#000000' \) -geometry +405+302 -composite \
    $(keyed button_bet) -geometry +40+298 -composite \
    \( "$(png p_4th)" -crop 249x120+250+0 +repage -fill black -colorize 61% \) -geometry +208+351 -composite \
    "$(png open_esta3)" -geometry +8+352 -composite \
    "$(png bunner_event_05)" -geometry +20+390 -composite \
    -font "$FONT" -pointsize 14 -fill white \
    -annotate +20+30 "経過プレイ" -annotate +210+30 "総プレイ" -annotate +410+30 "持ちメダル" \
    -fill "rgb(150,90,90)" -pointsize 12 -annotate +480+370 "青ザンク：小役かボーナス" \
    "$OUT/slot.png"

# Contact sheet of every picture on grey, labelled.
$IM -font "$FONT" -pointsize 11 -background "rgb(90,90,90)" -fill white \
    $(for f in "$CG"/*.img; do echo "png:$f"; done) \
    -set label '%t' miff:- 2>/dev/null |
    /usr/bin/montage -font "$FONT" - -tile 6x -geometry '+6+6' -background "rgb(90,90,90)" \
    "$OUT/contact_sheet.png" 2>/dev/null || true
echo "$OUT"
