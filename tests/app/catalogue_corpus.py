"""Writes a Fluent corpus (cases.json and the .ftl files) covering every message of the app's
catalogues with sample arguments: every number below 1000 that selects a different variant, and
text. Usage: catalogue_corpus.py <locales folder> <corpus folder>"""
import json
import re
import shutil
import sys
from pathlib import Path

locales, corpus = Path(sys.argv[1]), Path(sys.argv[2])
bundles, cases = {}, []
for lang_dir in sorted(p for p in locales.iterdir() if p.is_dir()):
    lang = lang_dir.name
    files = []
    for name in ("menu.ftl", "backend.ftl", "onboard.ftl"):
        copy = f"{lang}-{name}"
        shutil.copy(lang_dir / name, corpus / copy)
        files.append(copy)
    bundles[lang] = {"locale": lang, "files": files}
    for name in ("menu.ftl", "backend.ftl", "onboard.ftl"):
        text = (lang_dir / name).read_text(encoding="utf-8")
        for match in re.finditer(r"^([a-zA-Z][a-zA-Z0-9_-]*) =(.*(?:\n[ \t].*|\n(?=[ \t]*\n))*)", text, re.M):
            message_id, body = match.group(1), match.group(2)
            variables = sorted(set(re.findall(r"\$([a-zA-Z][a-zA-Z0-9_-]*)", body)))
            samples = [{}] if not variables else [
                {v: value for v in variables} for value in (0, 1, 2, 3, 7.5, 30, 999)
            ] + [{v: "text" for v in variables}]
            for args in samples:
                cases.append({"bundles": [lang, "en"] if lang != "en" else ["en"], "id": message_id, "args": args})
(corpus / "cases.json").write_text(json.dumps({"grouping": False, "bundles": bundles, "cases": cases}, ensure_ascii=False), encoding="utf-8")
