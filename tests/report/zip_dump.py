"""Prints a zip archive as JSON, entry by entry, as Python's zipfile reads it:
name, method, date, Unix mode, UTF-8 flag, size, whether the CRC checks, and
the content (as text for .txt entries, as hex for the others)."""
import json
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    entries = []
    for info in z.infolist():
        data = z.read(info)
        entries.append({
            'name': info.filename,
            'method': info.compress_type,
            'date': list(info.date_time),
            'mode': info.external_attr >> 16,
            'system': info.create_system,
            'utf8': bool(info.flag_bits & 0x800),
            'size': info.file_size,
            'extra': info.extra.hex(),
            'text' if info.filename.endswith('.txt') else 'hex':
                data.decode('utf-8') if info.filename.endswith('.txt') else data.hex(),
        })
    json.dump({'bad': bad, 'entries': entries}, sys.stdout, ensure_ascii=False)
