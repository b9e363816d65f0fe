#!/usr/bin/env python3
"""The other side of KemCrossCheckTest: ML-KEM-768, X-Wing and HPKE
(X-Wing, HKDF-SHA256, AES-256-GCM) written on Python's `cryptography`
package, an implementation independent of ours.

Usage: kem_cross_check.py COMMAND HEX...   ("-" stands for empty bytes)
Prints hex results separated by spaces, or "skip: <reason>" for `check`.
"""
import hashlib
import hmac
import sys

XWING_LABEL = b"\\.//^\\"
SUITE_ID = b"HPKE" + bytes.fromhex("647a00010002")


def check():
    try:
        import cryptography
    except ImportError:
        return "skip: the Python package cryptography is not installed"
    major = int(cryptography.__version__.split(".")[0])
    if major < 44:
        return f"skip: the Python package cryptography is {cryptography.__version__}; 44 or later is needed"
    try:
        from cryptography.hazmat.primitives.asymmetric import mlkem
        mlkem.MLKEM768PrivateKey.from_seed_bytes(bytes(64))
    except Exception as e:  # ImportError, UnsupportedAlgorithm
        return f"skip: cryptography {cryptography.__version__} has no ML-KEM-768 here ({type(e).__name__})"
    return "ok"


def mlkem_private(seed):
    from cryptography.hazmat.primitives.asymmetric import mlkem
    return mlkem.MLKEM768PrivateKey.from_seed_bytes(seed)


def mlkem_encap(pk):
    from cryptography.hazmat.primitives.asymmetric import mlkem
    shared_secret, ct = mlkem.MLKEM768PublicKey.from_public_bytes(pk).encapsulate()
    return ct, shared_secret


def xwing_keys(seed):
    from cryptography.hazmat.primitives.asymmetric import x25519
    expanded = hashlib.shake_256(seed).digest(96)
    sk_m = mlkem_private(expanded[:64])
    sk_x = x25519.X25519PrivateKey.from_private_bytes(expanded[64:])
    pk_x = sk_x.public_key().public_bytes_raw()
    return sk_m, sk_x, sk_m.public_key().public_bytes_raw() + pk_x


def combine(ss_m, ss_x, ct_x, pk_x):
    return hashlib.sha3_256(ss_m + ss_x + ct_x + pk_x + XWING_LABEL).digest()


def xwing_encap(pk):
    from cryptography.hazmat.primitives.asymmetric import mlkem, x25519
    pk_m, pk_x = pk[:1184], pk[1184:]
    ek_x = x25519.X25519PrivateKey.generate()
    ct_x = ek_x.public_key().public_bytes_raw()
    ss_x = ek_x.exchange(x25519.X25519PublicKey.from_public_bytes(pk_x))
    ss_m, ct_m = mlkem.MLKEM768PublicKey.from_public_bytes(pk_m).encapsulate()
    return ct_m + ct_x, combine(ss_m, ss_x, ct_x, pk_x)


def xwing_decap(seed, ct):
    from cryptography.hazmat.primitives.asymmetric import x25519
    sk_m, sk_x, pk = xwing_keys(seed)
    ct_m, ct_x = ct[:1088], ct[1088:]
    ss_m = sk_m.decapsulate(ct_m)
    ss_x = sk_x.exchange(x25519.X25519PublicKey.from_public_bytes(ct_x))
    return combine(ss_m, ss_x, ct_x, pk[1184:])


def labeled_extract(salt, label, ikm):
    return hmac.new(salt or bytes(32), b"HPKE-v1" + SUITE_ID + label + ikm, hashlib.sha256).digest()


def labeled_expand(prk, label, info, length):
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand
    labeled = length.to_bytes(2, "big") + b"HPKE-v1" + SUITE_ID + label + info
    return HKDFExpand(hashes.SHA256(), length, labeled).derive(prk)


def key_schedule(shared_secret, info):
    context = b"\x00" + labeled_extract(b"", b"psk_id_hash", b"") + labeled_extract(b"", b"info_hash", info)
    secret = labeled_extract(shared_secret, b"secret", b"")
    return labeled_expand(secret, b"key", context, 32), labeled_expand(secret, b"base_nonce", context, 12)


def hpke_seal(pk, info, aad, pt):
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    enc, shared_secret = xwing_encap(pk)
    key, nonce = key_schedule(shared_secret, info)
    return enc, AESGCM(key).encrypt(nonce, pt, aad)


def hpke_open(seed, enc, info, aad, ct):
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    key, nonce = key_schedule(xwing_decap(seed, enc), info)
    return AESGCM(key).decrypt(nonce, ct, aad)


def main(argv):
    command, args = argv[1], [b"" if a == "-" else bytes.fromhex(a) for a in argv[2:]]
    if command == "check":
        print(check())
        return
    results = {
        "mlkem-public": lambda seed: [mlkem_private(seed).public_key().public_bytes_raw()],
        "mlkem-encap": lambda pk: list(mlkem_encap(pk)),
        "mlkem-decap": lambda seed, ct: [mlkem_private(seed).decapsulate(ct)],
        "xwing-public": lambda seed: [xwing_keys(seed)[2]],
        "xwing-encap": lambda pk: list(xwing_encap(pk)),
        "xwing-decap": lambda seed, ct: [xwing_decap(seed, ct)],
        "hpke-seal": lambda pk, info, aad, pt: list(hpke_seal(pk, info, aad, pt)),
        "hpke-open": lambda seed, enc, info, aad, ct: [hpke_open(seed, enc, info, aad, ct)],
    }[command](*args)
    print(" ".join(r.hex() if r else "-" for r in results))


if __name__ == "__main__":
    main(sys.argv)
