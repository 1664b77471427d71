"""The screens of the recognition bench: HTML pages of the kinds people take screenshots of
(chat, mail, settings, code editors, tables, alerts, a code diff, documentation), each in a light
and a dark theme. Each page is written here, so its true text is the text of its body."""

import html
import random
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

LIGHT = dict(bg="#ffffff", fg="#1f2328", muted="#656d76", panel="#f6f8fa", border="#d0d7de",
             accent="#0969da", code_bg="#eff1f3", code_fg="#1f2328")
DARK = dict(bg="#0d1117", fg="#e6edf3", muted="#8d96a0", panel="#161b22", border="#30363d",
            accent="#4493f8", code_bg="#343942", code_fg="#7ee787")


def page(theme, body, css="", font="14px"):
    t = LIGHT if theme == "light" else DARK
    return f"""<!doctype html><html><head><meta charset="utf-8"><style>
html,body{{margin:0;overflow:hidden}}
body{{background:{t['bg']};color:{t['fg']};font-family:'DejaVu Sans',sans-serif;font-size:{font};
line-height:1.45}}
.muted{{color:{t['muted']}}} .panel{{background:{t['panel']};border:1px solid {t['border']}}}
a{{color:{t['accent']}}}
code{{background:{t['code_bg']};color:{t['code_fg']};padding:1px 4px;border-radius:4px;
font-family:'DejaVu Sans Mono',monospace;font-size:90%}}
{css}</style></head><body>{body}{TRUTH_SCRIPT}</body></html>"""


# Opened with #truth=WxH, the page replaces itself with the words that lie wholly inside a window of
# that size, one a line: the screen's true text as laid out (what the window cuts off is not on the
# screen). The size is given since a headless window's viewport is shorter than its screenshot.
TRUTH_SCRIPT = """<script>
if (location.hash.startsWith('#truth=')) {
  const [W, H] = location.hash.slice(7).split('x').map(Number);
  const words = [];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node; (node = walk.nextNode());) {
    if (node.parentElement.closest('script,style')) continue;
    for (const m of node.data.matchAll(/\\S+/g)) {
      const range = document.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      const r = range.getBoundingClientRect();
      if (r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= H && r.right <= W)
        words.push(m[0]);
    }
  }
  const pre = document.createElement('pre');
  pre.id = 'truth';
  pre.textContent = words.join('\\n');
  document.body.replaceChildren(pre);
}
</script>"""


def prose_sentences():
    """Sentences of the project's own docs, without markup, for realistic running text."""
    text = " ".join((ROOT / "docs" / name).read_text() for name in ("ocr.md", "pipeline.md", "store.md")
                    if (ROOT / "docs" / name).exists())
    text = re.sub(r"`[^`]*`|\[[^\]]*\]\([^)]*\)|[|#*_>]", " ", text)
    sentences = [s.strip() for s in re.split(r"(?<=[.!?])\s+", text)]
    return [re.sub(r"\s+", " ", s) for s in sentences if 40 <= len(s) <= 140 and
            re.fullmatch(r"[A-Za-z0-9 ,.;:()'\-%/]+", s)]


SENTENCES = prose_sentences()
NAMES = ["Maya Okafor", "Jonas Weber", "Priya Raman", "Tom Lindqvist", "Elena Rossi", "Sam Carter",
         "Aiko Tanaka", "Lucas Martin", "Nora Fischer", "Omar Haddad"]


def sentences(rng, n):
    return [rng.choice(SENTENCES) for _ in range(n)]


def chat(theme, rng):
    other, me = ("#e9ecef", "#0b6bcb") if theme == "light" else ("#2b3038", "#1f6feb")
    rows = []
    for i, s in enumerate(sentences(rng, 9)):
        mine = i % 3 == 1
        who = "You" if mine else NAMES[i % 5]
        style = f"background:{me};color:#fff;margin-left:auto" if mine else f"background:{other}"
        rows.append(f'<div class="msg" style="{style}"><b>{who}</b> '
                    f'<span class="time">{9 + i // 2}:{(i * 7) % 60:02d}</span><br>{html.escape(s)}</div>')
    side = "".join(f'<div class="contact">{n}<br><span class="muted">{rng.choice(["online", "away", "in a meeting"])}</span></div>'
                   for n in NAMES[:8])
    body = f'<div class="side panel">{side}</div><div class="main">{"".join(rows)}</div>'
    css = """.side{position:absolute;left:0;top:0;bottom:0;width:230px;padding:8px}
.contact{padding:6px 8px;font-size:13px}.main{margin-left:250px;padding:12px;width:900px}
.msg{max-width:560px;padding:7px 11px;border-radius:12px;margin:6px 0;font-size:13px}
.time{opacity:.75;font-size:11px}"""
    return page(theme, body, css)


def mail(theme, rng):
    rows = []
    for i in range(14):
        s = rng.choice(SENTENCES)
        subject = " ".join(s.split()[:5])
        unread = "font-weight:bold" if i % 4 == 0 else ""
        rows.append(f'<tr style="{unread}"><td class="from">{NAMES[i % 10]}</td><td>{html.escape(subject)}'
                    f' <span class="muted">{html.escape(" ".join(s.split()[5:12]))}</span></td>'
                    f'<td class="date">{["Mon", "Tue", "Wed", "Thu", "Fri"][i % 5]} {10 + i}</td></tr>')
    folders = "".join(f"<div>{f}</div>" for f in ["Inbox 12", "Starred", "Sent", "Drafts 2", "Archive", "Spam", "Trash"])
    body = (f'<div class="side panel">{folders}</div><table class="list">{"".join(rows)}</table>')
    css = """.side{position:absolute;left:0;top:0;bottom:0;width:170px;padding:14px;font-size:14px}
.side div{padding:5px}.list{margin-left:190px;border-collapse:collapse;width:1060px;font-size:13px}
.list td{padding:9px 8px;border-bottom:1px solid #8884}.from{width:150px}.date{width:70px;text-align:right}"""
    return page(theme, body, css)


def settings(theme, rng):
    groups = []
    labels = ["Start at login", "Show in menu bar", "Watch folder", "Index text in images",
              "Send analytics", "Use dark theme", "Keep deleted items", "Check for updates",
              "Compact database weekly", "Notify when import ends", "Read text in videos",
              "Blur previews of private folders"]
    for g, title in enumerate(["General", "Library", "Privacy"]):
        items = []
        for label in labels[g * 4:(g + 1) * 4]:
            on = rng.random() < 0.5
            items.append(f'<div class="item"><div><div class="label">{label}</div>'
                         f'<div class="muted desc">{html.escape(rng.choice(SENTENCES))}</div></div>'
                         f'<div class="toggle {"on" if on else ""}"></div></div>')
        groups.append(f'<h3>{title}</h3><div class="panel group">{"".join(items)}</div>')
    body = f'<div class="wrap">{"".join(groups)}</div>'
    css = """.wrap{width:760px;margin:8px auto}h3{font-size:12px;margin:10px 0 4px;text-transform:uppercase}
.group{border-radius:8px}.item{display:flex;justify-content:space-between;align-items:center;
padding:6px 12px;border-bottom:1px solid #8883}.label{font-size:12px}.desc{font-size:11px}
.toggle{width:30px;height:16px;border-radius:8px;background:#8886;flex:none}.toggle.on{background:#2da44e}"""
    return page(theme, body, css)


CODE = """#include "recognition/text_engine.h"

namespace quorin::vision_bridge {

// Reads every line of the laid-out page on the calling thread.
bool read_laid_out_lines(Pix* grey, const std::vector<LineLayout>& layout,
                         EngineOptions options, StopSignal& signal) {
  std::vector<size_t> order(layout.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return layout[a].box.width() > layout[b].box.width();
  });
  std::vector<PixelLine> page(layout.size());
  std::atomic<bool> failed{false};
  run_on_line_threads(order.size(), [&](size_t task) {
    const size_t i = order[task];
    page[i] = read_line(engine_for(options), grey, layout[i], signal);
  });
  if (signal.stopped) return false;  // the time limit ran out
  return !failed;
}

}  // namespace quorin::vision_bridge"""

KEYWORDS = r"\b(namespace|bool|const|for|return|size_t|auto|if|false|true|std|include)\b"


def highlight(line, theme):
    colours = ({"kw": "#cf222e", "str": "#0a3069", "com": "#6e7781", "num": "#0550ae"} if theme == "light"
               else {"kw": "#ff7b72", "str": "#a5d6ff", "com": "#8b949e", "num": "#79c0ff"})
    text = html.escape(line)
    if "//" in text:
        code, comment = text.split("//", 1)
        return highlight_code(code, colours) + f'<span style="color:{colours["com"]}">//{comment}</span>'
    return highlight_code(text, colours)


def highlight_code(text, colours):
    text = re.sub(r"(&quot;[^&]*&quot;)", rf'<span style="color:{colours["str"]}">\1</span>', text)
    return re.sub(KEYWORDS, rf'<span style="color:{colours["kw"]}">\1</span>', text)


def editor(theme, rng):
    lines = CODE.split("\n")
    gutter = "".join(f"<div>{i + 1}</div>" for i in range(len(lines)))
    code = "".join(f"<div>{highlight(l, theme) or '&nbsp;'}</div>" for l in lines)
    tabs = "".join(f'<span class="tab">{n}</span>' for n in ["text_engine.cpp", "page_layout.h", "CMakeLists.txt"])
    body = f'<div class="tabs panel">{tabs}</div><div class="ed"><div class="gut muted">{gutter}</div><pre>{code}</pre></div>'
    css = """.tabs{padding:6px;font-size:13px}.tab{padding:4px 14px;margin-right:4px}.ed{display:flex;
font-family:'DejaVu Sans Mono',monospace;font-size:13px;line-height:1.5}.gut{text-align:right;
padding:8px 12px;min-width:28px}pre{margin:0;padding:8px;font:inherit}"""
    return page(theme, body, css)


def diff(theme, rng):
    add, rem = ("#dafbe1", "#ffebe9") if theme == "light" else ("#12261e", "#25171c")
    old = CODE.split("\n")[5:20]
    rows, a, b = [], 40, 40
    for i, line in enumerate(old):
        kind = " " if i % 4 else ("-" if i % 8 == 0 else "+")
        if kind == "-":
            rows.append((str(a), "", "-", line, rem)); a += 1
            changed = line.replace("order", "sequence")
            rows.append(("", str(b), "+", changed, add)); b += 1
        elif kind == "+":
            rows.append(("", str(b), "+", line + "  // checked", add)); b += 1
        else:
            rows.append((str(a), str(b), " ", line, "transparent")); a += 1; b += 1
    body_rows = "".join(f'<tr style="background:{bg}"><td class="n muted">{x}</td><td class="n muted">{y}</td>'
                        f'<td class="m">{m}</td><td><pre>{html.escape(t) or "&nbsp;"}</pre></td></tr>'
                        for x, y, m, t, bg in rows)
    body = (f'<div class="head panel">vision_bridge/src/recognition/text_engine.cpp '
            f'<span class="muted">+{b - 40} lines changed</span></div><table>{body_rows}</table>')
    css = """.head{padding:8px 12px;font-size:13px}table{border-collapse:collapse;width:100%;
font-family:'DejaVu Sans Mono',monospace;font-size:12px}td{padding:1px 8px}pre{margin:0;font:inherit}
.n{text-align:right;width:34px;border-right:1px solid #8884}.m{width:10px}"""
    return page(theme, body, css)


def finance(theme, rng):
    rows = []
    for i, name in enumerate(["Acme Corp", "Globex", "Initech", "Umbrella", "Hooli", "Stark Industries",
                              "Wayne Enterprises", "Cyberdyne", "Soylent", "Tyrell", "Wonka", "Oscorp"]):
        change = rng.uniform(-6, 6)
        colour = "#3fb950" if change >= 0 else "#f85149"
        dark_row = i % 2 == 0
        bg = "#1c2b4a" if dark_row else ("transparent")
        fg = "color:#e6edf3" if dark_row else ""
        rows.append(f'<tr style="background:{bg};{fg}"><td>{name}</td><td class="r">{rng.uniform(10, 900):.2f}</td>'
                    f'<td class="r" style="color:{colour}">{change:+.2f}%</td><td class="r">{rng.randint(1, 99)}.{rng.randint(0, 9)}M</td></tr>')
    body = (f'<h2>Portfolio</h2><table><tr class="th"><td>Company</td><td class="r">Price</td>'
            f'<td class="r">Change</td><td class="r">Volume</td></tr>{"".join(rows)}</table>')
    css = """h2{margin:14px 20px;font-size:20px}table{margin:0 20px;border-collapse:collapse;width:640px;font-size:14px}
td{padding:7px 12px}.r{text-align:right}.th{font-weight:bold;border-bottom:2px solid #8888}"""
    return page(theme, body, css)


def timetable(theme, rng):
    rows = []
    for i in range(17):
        rows.append(f'<tr><td class="num">{rng.randint(1, 48)}</td><td>{rng.choice(["Central", "Harbour", "Airport", "Old Town", "University", "Stadium"])}</td>'
                    f'<td>{6 + i}:{rng.randint(0, 59):02d}</td><td class="muted">{rng.choice(["on time", "delayed", "platform 3", "platform 7"])}</td></tr>')
    body = (f'<h2>Departures</h2><table><tr><th>Line</th><th>Destination</th><th>Time</th><th>Note</th></tr>{"".join(rows)}</table>')
    css = """h2{margin:10px 20px;font-size:18px}table{margin:0 20px;border-collapse:collapse;font-size:14px}
td,th{padding:3px 14px;text-align:left}.num{background:#000;color:#ffd60a;font-weight:bold;width:28px}"""
    return page(theme, body, css)


def invoice(theme, rng):
    items = ["Design review", "Frontend work", "Server hosting", "Support hours", "Licence renewal",
             "Database migration", "Security audit", "Training session", "Travel costs"]
    rows = "".join(f'<tr><td>{it}</td><td class="q">{rng.randint(1, 40)}</td><td class="q">{rng.randint(20, 200)}.00</td>'
                   f'<td class="q">{rng.randint(100, 4000)}.00</td></tr>' for it in items)
    body = (f'<div class="inv"><h2>Invoice 2026-0417</h2><p>Northwind Traders, 12 Harbour Road, Bristol</p>'
            f'<table><tr class="th"><td>Item</td><td class="q">Qty</td><td class="q">Rate</td><td class="q">Amount</td></tr>{rows}'
            f'<tr class="th"><td>Total due</td><td></td><td></td><td class="q">12480.00</td></tr></table>'
            f'<p class="muted">Payment within 30 days to account 4411 2290 1183.</p></div>')
    css = """.inv{width:720px;margin:16px 30px}h2{font-size:22px}table{border-collapse:collapse;width:100%}
td{padding:6px 10px;border-bottom:1px solid #8884}.q{text-align:right;width:70px}.th{font-weight:bold}"""
    return page(theme, body, css)


def spreadsheet(theme, rng):
    cols = "ABCDEFG"
    head = "<tr><th></th>" + "".join(f"<th>{c}</th>" for c in cols) + "</tr>"
    rows = []
    words = ["North", "South", "East", "West", "Online", "Retail", "Partner"]
    for r in range(1, 21):
        cells = [f'<td>{rng.choice(words)}</td>'] + [f'<td class="r">{rng.randint(0, 9999)}</td>' for _ in cols[1:]]
        rows.append(f'<tr><th class="rn">{r}</th>{"".join(cells)}</tr>')
    body = f'<div class="bar panel">fx =SUM(B2:B21)</div><table>{head}{"".join(rows)}</table>'
    css = """.bar{padding:4px 8px;font-size:12px}table{border-collapse:collapse;font-size:12px}
td,th{border:1px solid #8886;padding:1px 6px;min-width:80px}th{font-weight:normal;background:#8882}
.rn{min-width:24px}.r{text-align:right}"""
    return page(theme, body, css)


def alerts(theme, rng):
    boxes = [("#2d333b", "#ffffff"), ("#cf222e", "#ffffff"), ("#1a7f37", "#ffffff"), ("#fff8c5", "#3b2300"),
             ("#ddf4ff", "#0a3069"), ("#6639ba", "#ffffff")]
    titles = ["Update ready", "Import failed", "Library saved", "Storage almost full", "New feature",
              "Analysis finished"]
    body = "".join(f'<div class="alert" style="background:{bg};color:{fg}"><b>{t}</b><br>{html.escape(rng.choice(SENTENCES))}</div>'
                   for (bg, fg), t in zip(boxes, titles))
    slide = f'<div class="slide"><h1>Quarterly review</h1><p>{html.escape(rng.choice(SENTENCES))}</p></div>'
    css = """.alert{width:700px;margin:10px 24px;padding:10px 14px;border-radius:6px;font-size:14px}
.slide{position:absolute;right:24px;top:10px;width:440px;height:300px;padding:20px;
background:linear-gradient(135deg,#ff7a18,#af002d);color:#fff}h1{font-size:30px;margin:0 0 10px}"""
    return page(theme, body + slide, css)


def documentation(theme, rng):
    md = (ROOT / "docs" / "ocr.md").read_text().split("\n")
    parts, para = [], []

    def inline(text):
        text = html.escape(text)
        text = re.sub(r"`([^`]+)`", r"<code>\1</code>", text)
        text = re.sub(r"\[([^\]]+)\]\(([^)]+)\)", r'<a href="#">\1</a>', text)
        return text.replace("**", "")

    def flush():
        if para:
            parts.append(f"<p>{inline(' '.join(para))}</p>")
            para.clear()
    start = rng.randrange(0, 60)
    for line in md[start:start + 60]:
        if line.startswith("#"):
            flush(); parts.append(f"<h2>{inline(line.lstrip('# '))}</h2><hr>")
        elif line.startswith("|"):
            flush()
        elif not line.strip():
            flush()
        else:
            para.append(line.lstrip("- "))
    flush()
    body = f'<div class="nav panel"><div>Overview</div><div>Bridge</div><div>Text recognition</div><div>Pipeline</div><div>Store</div></div><div class="doc">{"".join(parts)}</div>'
    css = """.nav{position:absolute;left:0;top:0;bottom:0;width:180px;padding:16px;font-size:14px}
.nav div{padding:4px}.doc{margin-left:220px;width:900px;font-size:15px}h2{font-size:22px;margin:16px 0 4px}
hr{border:0;border-top:8px solid #8886}a{text-decoration:underline;text-decoration-thickness:2px}"""
    return page(theme, body, css)


# name -> (kind, builder, window width, window height)
PAGES = {
    "chat": ("chat", chat, 1280, 800),
    "mail": ("mail", mail, 1280, 720),
    "settings": ("settings", settings, 1000, 820),
    "editor": ("code", editor, 1100, 720),
    "diff": ("diff", diff, 1100, 560),
    "finance": ("table", finance, 800, 560),
    "timetable": ("table", timetable, 700, 620),
    "invoice": ("table", invoice, 800, 620),
    "spreadsheet": ("table", spreadsheet, 900, 560),
    "alerts": ("alert", alerts, 1280, 620),
    "documentation": ("docs", documentation, 1200, 900),
}


class _Text(__import__("html.parser").parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.skip = 0
        self.parts = []

    def handle_starttag(self, tag, attrs):
        if tag in ("style", "script", "head"):
            self.skip += 1
        if tag in ("br", "div", "p", "tr", "td", "th", "h1", "h2", "h3", "pre"):
            self.parts.append(" ")

    def handle_endtag(self, tag):
        if tag in ("style", "script", "head"):
            self.skip -= 1
        self.parts.append(" ")

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)


def page_text(markup):
    parser = _Text()
    parser.feed(markup)
    return re.sub(r"\s+", " ", "".join(parser.parts)).strip()


def build(name, theme):
    kind, builder, width, height = PAGES[name]
    rng = random.Random(f"{name}-{theme}")
    markup = builder(theme, rng)
    return kind, markup, page_text(markup), width, height
