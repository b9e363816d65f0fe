"""Checks signatures made by the C++ crypto layer with Python's `cryptography`
package, and makes signatures for the C++ side to check in turn.

Usage: signature_crosscheck.py INPUT.json OUTPUT.json

INPUT holds, per algorithm, a key and a signature made in C++; OUTPUT gets,
per algorithm, either {"skip": reason} or the verdicts reached here and a
fresh key and signatures made here. Data goes through the two files only.
"""

import json
import sys

MIN_VERSION = (44, 0)


def version_of(module):
    parts = []
    for piece in module.__version__.split(".")[:2]:
        digits = "".join(ch for ch in piece if ch.isdigit())
        parts.append(int(digits or 0))
    return tuple(parts)


def p256(data, cryptography):
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec, utils

    def verifies(public_key, signature, message):
        try:
            public_key.verify(signature, message, ec.ECDSA(hashes.SHA256()))
            return True
        except InvalidSignature:
            return False

    der = serialization.Encoding.DER
    spki = serialization.PublicFormat.SubjectPublicKeyInfo
    ours = ec.derive_private_key(int(data["scalar"], 16), ec.SECP256R1())
    theirs = serialization.load_der_public_key(bytes.fromhex(data["spki"]))
    message = bytes.fromhex(data["message"])
    signature = bytes.fromhex(data["signature"])

    fresh = ec.generate_private_key(ec.SECP256R1())
    made = fresh.sign(message, ec.ECDSA(hashes.SHA256()))
    r, s = utils.decode_dss_signature(made)
    n = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
    low, high = sorted([s, n - s])
    return {
        "spki_from_scalar": ours.public_key().public_bytes(der, spki).hex(),
        "verified": verifies(theirs, signature, message),
        "verified_other_message": verifies(theirs, signature, message + b"!"),
        "spki": fresh.public_key().public_bytes(der, spki).hex(),
        "signature_low_s": utils.encode_dss_signature(r, low).hex(),
        "signature_high_s": utils.encode_dss_signature(r, high).hex(),
    }


def mldsa65(data, cryptography):
    try:
        from cryptography.hazmat.primitives.asymmetric import mldsa
        from cryptography.exceptions import InvalidSignature
        probe = mldsa.MLDSA65PrivateKey.from_seed_bytes(bytes(32))
    except Exception as error:  # an ImportError, or the backend refusing
        return {"skip": "cryptography %s cannot make ML-DSA-65 keys here (%s)"
                        % (cryptography.__version__, error)}
    del probe

    def verifies(public_key, signature, message):
        try:
            public_key.verify(signature, message)
            return True
        except InvalidSignature:
            return False

    ours = mldsa.MLDSA65PrivateKey.from_seed_bytes(bytes.fromhex(data["seed"]))
    theirs = mldsa.MLDSA65PublicKey.from_public_bytes(bytes.fromhex(data["public"]))
    message = bytes.fromhex(data["message"])
    fresh = mldsa.MLDSA65PrivateKey.generate()
    return {
        "public_from_seed": ours.public_key().public_bytes_raw().hex(),
        "verified": verifies(theirs, bytes.fromhex(data["signature"]), message),
        "verified_deterministic": verifies(theirs, bytes.fromhex(data["deterministic"]), message),
        "verified_other_message": verifies(theirs, bytes.fromhex(data["signature"]), message + b"!"),
        "public": fresh.public_key().public_bytes_raw().hex(),
        "signature": fresh.sign(message).hex(),
    }


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        data = json.load(handle)
    try:
        import cryptography
    except ImportError:
        reason = "the Python package cryptography is not installed for %s" % sys.executable
        result = {"p256": {"skip": reason}, "mldsa65": {"skip": reason}}
    else:
        if version_of(cryptography) < MIN_VERSION:
            reason = "cryptography %s is older than 44 (at %s)" % (cryptography.__version__, sys.executable)
            result = {"p256": {"skip": reason}, "mldsa65": {"skip": reason}}
        else:
            result = {
                "p256": p256(data["p256"], cryptography),
                "mldsa65": mldsa65(data["mldsa65"], cryptography),
            }
    with open(sys.argv[2], "w", encoding="utf-8") as handle:
        json.dump(result, handle)


if __name__ == "__main__":
    main()
