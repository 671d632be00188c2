"""pymodbus's synchronous TCP client as serve's tests run it: one connection, held for the whole run.

    python3 pymodbus-client.py HOST PORT UNIT TIMEOUT

Each line on standard input is one request, each line on standard output its answer, in order:
    {"step": 1, "op": "write_coil", "address": 4, "value": true}         -> {"step": 1, "values": [1]}
    {"step": 2, "op": "read_coils", "address": 4, "count": 1}            -> {"step": 2, "values": [1]}
    {"step": 3, "op": "read_input_registers", "address": 0, "count": 18}
    {"step": 4, "op": "read_holding_registers", "address": 0, "count": 18}
    {"step": 5, "op": "read_device_information", "code": 1}              -> {"step": 5, "objects": {...}}
A Modbus exception response is answered {"step": N, "exception": CODE}; anything else that went wrong
(no answer in time, a closed connection) {"step": N, "error": TEXT}.
"""

import json
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.mei_message import ReadDeviceInformationRequest
from pymodbus.pdu import ExceptionResponse


def values_of(response, op, count):
    if op == "write_coil":
        return [1 if response.value else 0]
    if op == "read_coils":
        # The bits of whole bytes come back: only the ones asked for count.
        return [1 if bit else 0 for bit in response.bits[:count]]
    return list(response.registers)


def answer(client, unit, request):
    op = request["op"]
    if op == "write_coil":
        response = client.write_coil(request["address"], bool(request["value"]), slave=unit)
    elif op == "read_coils":
        response = client.read_coils(request["address"], request["count"], slave=unit)
    elif op == "read_input_registers":
        response = client.read_input_registers(request["address"], request["count"], slave=unit)
    elif op == "read_holding_registers":
        response = client.read_holding_registers(request["address"], request["count"], slave=unit)
    elif op == "read_device_information":
        response = client.execute(ReadDeviceInformationRequest(read_code=request["code"], object_id=0, slave=unit))
    else:
        return {"error": "no such op " + op}
    if isinstance(response, ExceptionResponse):
        return {"exception": response.exception_code}
    if response.isError():
        return {"error": str(response)}
    if op == "read_device_information":
        return {"objects": {str(k): v.decode("utf-8", "replace") for k, v in response.information.items()}}
    return {"values": values_of(response, op, request.get("count", 1))}


def main():
    host, port, unit, timeout = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    # No retries: a write sent again would be a second press of the output.
    client = ModbusTcpClient(host, port=port, timeout=timeout, retries=0, retry_on_empty=False)
    if not client.connect():
        print(json.dumps({"error": "cannot connect to %s:%d" % (host, port)}), flush=True)
        return 1
    print(json.dumps({"ready": True}), flush=True)
    for line in sys.stdin:
        request = json.loads(line)
        try:
            result = answer(client, unit, request)
        except Exception as error:  # pylint: disable=broad-except
            result = {"error": "%s: %s" % (type(error).__name__, error)}
        result["step"] = request["step"]
        print(json.dumps(result), flush=True)
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
