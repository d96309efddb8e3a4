#!/usr/bin/env python3
"""A host in Python: the plug-in through Quorvel_Command with ctypes.

    python3 host.py [LIBRARY]     (default: libquorvel.so.0, found by the system's loader)

The answer of Quorvel_Command is the library's memory: declare its result type c_void_p (c_char_p
would copy the text and lose the pointer), read the text, then hand the pointer to Quorvel_Free.
Registers a cash sale; exit code 0 when it went through.
"""
import ctypes
import json
import sys

library = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "libquorvel.so.0")
library.Quorvel_Command.argtypes = [ctypes.c_char_p]
library.Quorvel_Command.restype = ctypes.c_void_p
library.Quorvel_Free.argtypes = [ctypes.c_void_p]
library.Quorvel_Free.restype = None


def command(name, **members):
    """One command: a dict in, a dict out."""
    request = json.dumps({"command": name, **members}).encode("utf-8")
    answer = library.Quorvel_Command(request)
    try:
        return json.loads(ctypes.string_at(answer).decode("utf-8"))
    finally:
        library.Quorvel_Free(answer)


version = command("version")
print(f"library {version['version']} ({version['build']})")

sale = {
    "OperationType": 2,
    "Product": [{"Name": "Хлеб пшеничный", "Units": "1", "Quantity": 2, "Price": 220}],
    "Payment": [{"PaymentType": 0, "Summ": 500}],
    "TotalSumm": 500,
    "Change": 60,
}
answer = command("check", request=sale)
if not answer["ok"]:
    sys.exit(f"the request was refused: {answer['error']}")
receipt = answer["result"]
print(f"receipt: {receipt['Status']} {receipt['ErrorCode']} {receipt['ErrorMessage'].strip()}")
print(f"  fiscal sign {receipt['Check_number']}, link {receipt['Qr_data']}")
sys.exit(0 if receipt["Status"] == "Ok" else 1)
