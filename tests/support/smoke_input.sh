# The smoke render's input, as the self-test makes it (the render benchmark's smoke folder holds
# the same): a 300 × 300 transparent photo with a "#205577" product, and a four-platform brief.
#   source tests/support/smoke_input.sh; smoke_input DIR   → DIR/photo.png, DIR/brief.json
smoke_input() {
  /usr/bin/python3 - "$1/photo.png" <<'PY'
import sys
from PIL import Image, ImageDraw
photo = Image.new("RGBA", (300, 300), (0, 0, 0, 0))
ImageDraw.Draw(photo).rectangle((90, 20, 210, 280), fill=(0x20, 0x55, 0x77, 255))
photo.save(sys.argv[1])
PY
  cat >"$1/brief.json" <<'JSON'
{"title": "Travel bottle", "features": "Blue finish", "dimensions": "Height 24 cm", "style": "studio",
 "platforms": ["amazon", "temu", "tiktok", "independent_store"]}
JSON
}
