# Reads each mail given (hex, one argument a mail) with Python's email
# package, a reference mail reader, and prints one line per mail: the hex of
# each text part it would display (every non-multipart text part that is
# not an attachment, in order), "none" when it displays none, or "-" when it
# cannot read the mail. "check" prints "ok" when the package is there.
import sys

try:
    import email
    import email.policy
except ImportError:
    print("the email package is missing")
    sys.exit(0)


def texts(raw):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    out = []
    for part in message.walk():
        if part.is_multipart() or part.is_attachment() or part.get_content_maintype() != "text":
            continue
        out.append(part.get_content())
    return out


if sys.argv[1:] == ["check"]:
    print("ok")
    sys.exit(0)
for arg in sys.argv[1:]:
    try:
        found = texts(bytes.fromhex(arg))
    except Exception:
        print("-")
        continue
    print(" ".join(t.encode("utf-8", "surrogatepass").hex() or "=" for t in found) or "none")
