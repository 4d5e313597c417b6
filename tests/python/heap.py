"""The C heap in use, as glibc counts it: the engine's share of memory, which the interpreter
keeps apart from its small objects."""
import ctypes


class Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


_mallinfo2 = ctypes.CDLL(None).mallinfo2
_mallinfo2.restype = Mallinfo2


def c_heap_in_use():
    info = _mallinfo2()
    return info.uordblks + info.hblkhd
