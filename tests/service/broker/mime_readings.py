# Reads each mail given (hex, one argument a mail) with Python's email
# package, a reference mail reader, and prints one line per mail: the hex of
# each text part it would display (every non-multipart text part that is
# not an attachment, in order), "none" when it displays none, or "-" when it
# cannot read the mail. "check" prints "ok" when the package is there.
# "lines" reads the mails from standard input instead, one hex line each,
# and prints one JSON line per mail: {"texts": [hex, ...], "to": [...],
# "cc": [...], "bcc": [...]}, each recipient list the bare addresses the
# reader finds in every header of that name, or "-" as above.
import json
import sys

try:
    import email
    import email.policy
except ImportError:
    print("the email package is missing")
    sys.exit(0)


def texts(message):
    out = []
    for part in message.walk():
        if part.is_multipart() or part.is_attachment() or part.get_content_maintype() != "text":
            continue
        out.append(part.get_content())
    return out


def hexed(text):
    return text.encode("utf-8", "surrogatepass").hex()


def json_safe(text):
    # Bytes outside ASCII in a header come as lone surrogates, which JSON
    # cannot carry: they are written as \\xNN, which no shown address equals.
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def recipients(message, name):
    out = []
    for header in message.get_all(name) or []:
        out.extend(json_safe(address.addr_spec) for address in header.addresses)
    return out


def reading(raw):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    return {
        "texts": [hexed(t) for t in texts(message)],
        "to": recipients(message, "To"),
        "cc": recipients(message, "Cc"),
        "bcc": recipients(message, "Bcc"),
    }


if sys.argv[1:] == ["check"]:
    print("ok")
    sys.exit(0)
if sys.argv[1:] == ["lines"]:
    for line in sys.stdin:
        try:
            print(json.dumps(reading(bytes.fromhex(line.strip()))))
        except Exception:
            print("-")
    sys.exit(0)
for arg in sys.argv[1:]:
    try:
        found = texts(email.message_from_bytes(bytes.fromhex(arg), policy=email.policy.default))
    except Exception:
        print("-")
        continue
    print(" ".join(hexed(t) or "=" for t in found) or "none")
