"""Renders a validation report ("validation_report_v1") as a small PDF.

Run by the program as
    python -m tarvelin.validation_report render --input REPORT.json --pdf OUT.pdf
The PDF lists the report's fingerprint, model, environment, suite outcomes
and regulated-review statements as plain text pages. A deterministic report
gets a pinned creation date, so the same report always gives the same bytes.
Exit status 0 on success, 1 with a message on standard error otherwise.
"""

import argparse
import json
import sys
import time

LINES_PER_PAGE = 52
PINNED_CREATION_DATE = "D:20000101000000Z"


def _text(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def summary_lines(report):
    lines = ["Tarvelin validation report (%s)" % _text(report.get("schema_version")), ""]
    lines.append("Generated at: %s" % _text(report.get("generated_at")))
    lines.append("Deterministic: %s" % _text(report.get("deterministic")))
    fp = report.get("dataset_fingerprint") or {}
    lines += ["", "Dataset fingerprint"]
    for key in ("workspace_sha256", "workspace_bytes", "n_channels", "n_parameters", "n_samples_total"):
        lines.append("  %s: %s" % (key, _text(fp.get(key))))
    for key, value in sorted((fp.get("observation_summary") or {}).items()):
        lines.append("  %s: %s" % (key, _text(value)))
    spec = report.get("model_spec") or {}
    lines += ["", "Model"]
    lines.append("  poi: %s" % _text(spec.get("poi")))
    lines.append("  parameters: %d" % len(spec.get("parameters") or []))
    for key, value in sorted((spec.get("interpolation") or {}).items()):
        lines.append("  %s: %s" % (key, _text(value)))
    lines += ["", "Environment"]
    for key, value in sorted((report.get("environment") or {}).items()):
        if not isinstance(value, dict):
            lines.append("  %s: %s" % (key, _text(value)))
    summary = report.get("tide4_summary") or {}
    lines += ["", "Tide4 suites: overall %s" % _text(summary.get("overall"))]
    for name, suite in sorted((summary.get("suites") or {}).items()):
        lines.append("  %s: %s" % (name, _text(suite.get("status"))))
        for highlight in suite.get("highlights") or []:
            lines.append("    - %s" % highlight)
    review = report.get("regulated_review") or {}
    lines += ["", "Intended use: %s" % _text(review.get("intended_use"))]
    for item in review.get("limitations") or []:
        lines.append("  - %s" % item)
    for entry in review.get("risk_based_assurance") or []:
        lines.append("Risk: %s" % _text(entry.get("risk")))
        lines.append("  Mitigation: %s" % _text(entry.get("mitigation")))
    return lines


def _pdf_string(text):
    # Latin-1 text in a literal string; other characters become "?".
    out = []
    for ch in text:
        if ch in "\\()":
            out.append("\\" + ch)
        elif 32 <= ord(ch) < 256:
            out.append(ch)
        else:
            out.append("?")
    return "(" + "".join(out) + ")"


def _wrap(line, width=95):
    while len(line) > width:
        yield line[:width]
        line = "    " + line[width:]
    yield line


def pdf_bytes(lines, creation_date):
    wrapped = [piece for line in lines for piece in _wrap(line)]
    pages = [wrapped[i:i + LINES_PER_PAGE] for i in range(0, len(wrapped), LINES_PER_PAGE)] or [[]]
    objects = []  # object bodies; object n is objects[n - 1]

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(None)
    page_tree = add(None)
    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    page_ids = []
    for page_lines in pages:
        ops = ["BT", "/F1 9 Tf", "11 TL", "40 800 Td"]
        for line in page_lines:
            ops.append(_pdf_string(line) + " '")
        ops.append("ET")
        stream = "\n".join(ops).encode("latin-1")
        content = add(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
        page_ids.append(add(("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] "
                             "/Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>"
                             % (page_tree, font, content)).encode("ascii")))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % page_tree
    kids = " ".join("%d 0 R" % p for p in page_ids)
    objects[page_tree - 1] = ("<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(page_ids))).encode("ascii")
    info = add(("<< /Producer (tarvelin.validation_report) /CreationDate (%s) >>" % creation_date).encode("ascii"))

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, catalog, info, xref)
    return bytes(out)


def render(input_path, pdf_path):
    with open(input_path, encoding="utf-8") as f:
        report = json.load(f)
    if not isinstance(report, dict):
        raise ValueError("%s does not hold a JSON object" % input_path)
    if report.get("deterministic") is True:
        creation = PINNED_CREATION_DATE
    else:
        creation = time.strftime("D:%Y%m%d%H%M%SZ", time.gmtime())
    data = pdf_bytes(summary_lines(report), creation)
    with open(pdf_path, "wb") as f:
        f.write(data)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m tarvelin.validation_report")
    commands = parser.add_subparsers(dest="command", required=True)
    render_parser = commands.add_parser("render", help="render a validation report as PDF")
    render_parser.add_argument("--input", required=True, help="validation report JSON")
    render_parser.add_argument("--pdf", required=True, help="PDF file to write")
    args = parser.parse_args(argv)
    try:
        render(args.input, args.pdf)
    except (OSError, ValueError) as exc:
        print("validation_report: %s" % exc, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
