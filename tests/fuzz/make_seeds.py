#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/*_corpus/), byte by byte.

Each seed is small and either a valid file of its kind or a deliberate edge case the reader must
refuse cleanly. The output is deterministic: running this again rewrites the same bytes. Seeds that
the fuzzers found and that were added by hand (reproducers of fixed faults, named "repro-*") are left
alone.

    python3 tests/fuzz/make_seeds.py
"""

import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(corpus, name, data):
    folder = os.path.join(HERE, corpus)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


# --- shader sources for the macro preprocessor ------------------------------------------------------

PREPROCESSOR = {
    "defines.cg": """#define LIGHTS 3
#define MUL(a, b) ((a) * (b))
#define SWAP(x, y) y, x
#define POS(#1) float4(#1, 1)
float4 c = float4(MUL(LIGHTS, 2), SWAP(1, 2), 0);
float4 p = POS(In.position.xyz);
#undef LIGHTS
float l = LIGHTS;
#define EMPTY
EMPTY()EMPTY
#define COMMA(a) a\\,b
COMMA(x)
""",
    "conditionals.cg": """#define FOG 2
#if FOG == 1
linear
#elif FOG == 2 && defined(FOG)
exp
#else
none
#endif
#ifdef FOG
#ifndef SHADOWS
#if (1 + 2 * 3 - 4 / 2 % 3) >= 5 || !0 && ~0 != 0 | 1 ^ 3 & 2
#if abc < abd
#if length(hello) == 5
deep
#endif
#endif
#endif
#endif
#endif
#if 0x1F + 017 - -1 > 0
hex octal
#endif
""",
    "defeval.cg": """#define COUNT 0
#defeval COUNT #eval COUNT + 1
#defeval COUNT #eval COUNT + 1
#eval COUNT * 10
#define UNIT(n) TEXUNIT##n
#defeval NEXT #eval COUNT + 1
sampler2D baseMap : UNIT(NEXT);
#eval 7 / 0
#eval 7 % 0
#eval -2147483647 - 1
""",
    "comments.cg": """/* a block comment
   over lines #define NOT_A_MACRO */
// a line comment #if
float s = 1; // trailing
char q = 'a\\'b';
string t = "a /* not a comment */ b";
#define LONG first \\
  second \\
  third
LONG
#define WITH_COMMENT 1 /* ignored */
WITH_COMMENT
""",
    "include.cg": """#include "lib.cg"
#include <lib.cg>
float4 x = libColor;
#eval LIB_COUNT
#ifndef ONCE
#define ONCE
#include "self.cg"
#endif
#include "missing.cg"
""",
    "include_cycle.cg": """#include "self.cg"
#include "self.cg"
""",
    "recursion.cg": """#define A B
#define B A
A
#define SELF(x) SELF(x)
SELF(1)
after
""",
    "errors.cg": """#else
#endif
#elif 1
#define
#define 1abc
#define F(a b) a
#undef
#ifdef
#if
#if 1 +
#endif
#include ""
F(1
/* unterminated
""",
    "nesting.cg": "#if 1\n" * 60 + "x\n" + "#endif\n" * 60,
    "builder.cg": """#define NUM_LIGHTS 2
#define TEXCOORD_COUNT 0
#defeval BASEMAP_TEXCOORD TEXCOORD#eval TEXCOORD_COUNT
#defeval TEXCOORD_COUNT #eval TEXCOORD_COUNT + 1
struct VS_OUTPUT {
    float4 position : POSITION;
    float2 uv : BASEMAP_TEXCOORD;
#if NUM_LIGHTS > 0
    float3 lightDir0 : TEXCOORD1;
#endif
};
VS_OUTPUT main_vp(uniform InParameters In, float4 position : POSITION) {
    VS_OUTPUT Out;
    Out.position = mul(In.modelViewProjMatrix, position);
    //customPos_baseMap
    return Out;
}
""",
    "empty.cg": "",
    "binary.cg": b"#define \x00\xff X\n\x00#if \x80\n\r\n#endif\r\n",
}


# --- images ------------------------------------------------------------------------------------------

def png_chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF)


def png(width, height, depth, colour, rows, extra=b"", interlace=0):
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + extra + png_chunk(b"IDAT", zlib.compress(raw, 9)) +
            png_chunk(b"IEND", b""))


def tga(width, height, kind, bits, pixels, descriptor=0):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, kind, 0, 0, 0, 0, 0, width, height, bits, descriptor)
    return header + pixels


def bmp24(width, height, rows):
    stride = (width * 3 + 3) & ~3
    pixels = b"".join(row + b"\x00" * (stride - len(row)) for row in rows)
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


# Baseline JPEG with flat 8x8 blocks: only DC coefficients, coded with a small table of our own.
def bit_writer():
    state = {"bits": 0, "count": 0, "out": bytearray()}

    def put(value, length):
        for i in reversed(range(length)):
            state["bits"] = (state["bits"] << 1) | ((value >> i) & 1)
            state["count"] += 1
            if state["count"] == 8:
                byte = state["bits"]
                state["out"].append(byte)
                if byte == 0xFF:
                    state["out"].append(0)  # byte stuffing
                state["bits"] = 0
                state["count"] = 0

    def finish():
        if state["count"]:
            put((1 << (8 - state["count"])) - 1, 8 - state["count"])
        return bytes(state["out"])

    return put, finish


def jpeg(components, blocks_x, blocks_y, dc_values, restart_interval=0):
    """components: 1 (grey) or 3 (YCbCr, no subsampling). dc_values[block][component]: DC level."""
    def segment(marker, payload):
        return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload

    quant = segment(0xDB, b"\x00" + bytes([8] * 64))
    height, width = blocks_y * 8, blocks_x * 8
    frame = struct.pack(">BHHB", 8, height, width, components)
    for c in range(components):
        frame += bytes([c + 1, 0x11, 0])
    sof = segment(0xC0, frame)
    # DC table: categories 0..11 as 4-bit codes 0000..1011. AC table: one code "0" for end of block.
    dc_counts = [0, 0, 0, 12] + [0] * 12
    dht = segment(0xC4, b"\x00" + bytes(dc_counts) + bytes(range(12)) + b"\x10" + bytes([1] + [0] * 15) + b"\x00")
    scan = bytes([components]) + b"".join(bytes([c + 1, 0x00]) for c in range(components)) + b"\x00\x3f\x00"
    sos = segment(0xDA, scan)
    dri = segment(0xDD, struct.pack(">H", restart_interval)) if restart_interval else b""

    data = b""
    put, finish = bit_writer()
    previous = [0] * components
    for index, levels in enumerate(dc_values):
        if restart_interval and index and index % restart_interval == 0:
            data += finish() + bytes([0xFF, 0xD0 + (index // restart_interval - 1) % 8])
            put, finish = bit_writer()
            previous = [0] * components
        for c in range(components):
            diff = levels[c] - previous[c]
            previous[c] = levels[c]
            size = abs(diff).bit_length()
            put(size, 4)
            if size:
                put(diff if diff > 0 else diff + (1 << size) - 1, size)
            put(0, 1)  # end of block
    data += finish()
    return b"\xff\xd8" + quant + sof + dht + dri + sos + data + b"\xff\xd9"


DDSD_CAPS, DDSD_HEIGHT, DDSD_WIDTH, DDSD_PIXELFORMAT, DDSD_MIPMAPCOUNT = 0x1, 0x2, 0x4, 0x1000, 0x20000
DDPF_ALPHAPIXELS, DDPF_FOURCC, DDPF_RGB = 0x1, 0x4, 0x40
DDSCAPS_COMPLEX, DDSCAPS_TEXTURE, DDSCAPS_MIPMAP = 0x8, 0x1000, 0x400000
DDSCAPS2_CUBEMAP_ALL = 0xFE00


def dds(width, height, mips=0, fourcc=None, bits=0, masks=(0, 0, 0, 0), alpha=False, cube=False, payload=b""):
    flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | (DDSD_MIPMAPCOUNT if mips else 0)
    pixel_flags = (DDPF_FOURCC if fourcc else DDPF_RGB) | (DDPF_ALPHAPIXELS if alpha else 0)
    caps = DDSCAPS_TEXTURE | ((DDSCAPS_MIPMAP | DDSCAPS_COMPLEX) if mips else 0) | (DDSCAPS_COMPLEX if cube else 0)
    header = struct.pack("<4sIIIIIII", b"DDS ", 124, flags, height, width, 0, 0, mips) + b"\x00" * 44
    header += struct.pack("<II4sIIIII", 32, pixel_flags, (fourcc or "\0\0\0\0").encode(), bits, *masks)
    header += struct.pack("<IIIII", caps, DDSCAPS2_CUBEMAP_ALL if cube else 0, 0, 0, 0)
    assert len(header) == 128
    return header + payload


def pattern(count, seed=1):
    out = bytearray()
    for _ in range(count):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(seed >> 16 & 0xFF)
    return bytes(out)


def images():
    rgb_rows = [bytes([255, 0, 0, 0, 255, 0]), bytes([0, 0, 255, 255, 255, 255])]
    seeds = {
        "rgb.png": png(2, 2, 8, 2, rgb_rows),
        "grey16.png": png(2, 2, 16, 0, [struct.pack(">HH", 0, 65535), struct.pack(">HH", 4660, 43981)]),
        "palette.png": png(3, 1, 8, 3, [bytes([0, 1, 2])],
                           png_chunk(b"PLTE", bytes([255, 0, 0, 0, 255, 0, 0, 0, 255])) + png_chunk(b"tRNS", b"\xff\x80")),
        "grey_alpha.png": png(1, 2, 8, 4, [b"\x10\x20", b"\x30\x40"]),
        "rgba_interlaced.png": png(1, 1, 8, 6, [b"\x01\x02\x03\x04"], interlace=1),
        "truncated.png": png(4, 4, 8, 2, [pattern(12)] * 4)[:45],
        "huge_header.png": png(1, 1, 8, 0, [b"\x00"])[:16] + struct.pack(">II", 0x7FFFFFFF, 0x7FFFFFFF) +
        png(1, 1, 8, 0, [b"\x00"])[24:],
        "rgb.tga": tga(2, 2, 2, 24, pattern(12)),
        "rle_top_down.tga": tga(4, 2, 10, 32, b"\x83\x01\x02\x03\xff" + b"\x03" + pattern(16), descriptor=0x28),
        "grey.tga": tga(3, 1, 3, 8, b"\x00\x80\xff"),
        "rgb.bmp": bmp24(2, 2, [bytes([0, 0, 255, 0, 255, 0]), bytes([255, 0, 0, 255, 255, 255])]),
        # A 1x1 GIF: LZW minimum code size 2, clear, index 0, end.
        "dot.gif": b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff" +
        b"\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
        "rgb.ppm": b"P6\n# seed\n2 1\n255\n" + bytes([1, 2, 3, 4, 5, 6]),
        "grey16.pgm": b"P5 2 2 65535\n" + struct.pack(">HHHH", 0, 1, 256, 65535),
        "grey.jpg": jpeg(1, 2, 1, [[-64], [64]]),
        "colour_restarts.jpg": jpeg(3, 2, 2, [[10, -3, 4], [0, 0, 0], [-20, 5, 5], [100, -100, 50]], restart_interval=1),
        "rgbe.hdr": b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n" + bytes([128, 64, 32, 129, 1, 2, 3, 130]),
        "dxt1_mips.dds": dds(4, 4, mips=3, fourcc="DXT1", payload=pattern(8 * 3)),
        "dxt1_short.dds": dds(8, 2, fourcc="DXT1", payload=pattern(16)),
        "dxt3_cube.dds": dds(4, 4, fourcc="DXT3", cube=True, payload=pattern(16 * 6)),
        "dxt5_mips.dds": dds(8, 4, mips=4, fourcc="DXT5", payload=pattern(32 + 16 + 16 + 16)),
        "bgr24_mips.dds": dds(3, 2, mips=2, bits=24, masks=(0xFF0000, 0xFF00, 0xFF, 0), payload=pattern(18 + 3)),
        "rgba32.dds": dds(2, 2, bits=32, masks=(0xFF, 0xFF00, 0xFF0000, 0xFF000000), alpha=True, payload=pattern(16)),
        "r5g6b5.dds": dds(2, 2, bits=16, masks=(0xF800, 0x7E0, 0x1F, 0), payload=pattern(8)),
        "dxt1_truncated.dds": dds(8, 8, mips=4, fourcc="DXT1", payload=pattern(40)),
        "dxt1_too_many_levels.dds": dds(4, 4, mips=40, fourcc="DXT1", payload=pattern(8 * 40)),
        "atc.dds": dds(4, 4, fourcc="ATC ", payload=pattern(8)),
        "header_only.dds": dds(0, 0),
    }
    return seeds


# --- XML settings files ------------------------------------------------------------------------------

XML_CONFIG = {
    "game.xml": """<?xml version="1.0" encoding="utf-8" standalone="no" ?>
<game>
  <graphic>
    <display width="800" height="600" bpp="32" fullscreen="false" vsync="true" gamma="1.0">
      <filter msaa="2" trilinear="true" anisotropy="4"/>
    </display>
    <scalability gpuPerformaceClass="auto"><terrain perPixelLighting="true"/></scalability>
    <shadows depthTextures="auto"/>
  </graphic>
  <audio enable="true"/>
  <input><keyboard enable="true"/><mouse enable="true"/><joystick enable="false"/></input>
  <logging><file enable="true" filename="log.txt"/></logging>
  <development><controls>true</controls></development>
  <files><archive password="0123456789abcdef"/></files>
</game>
""",
    "performance.xml": """<performanceReference>
  <gpu class="high"><vendor>NVIDIA</vendor><vendor>ATI</vendor><vendor>Intel</vendor></gpu>
  <gpu class="low"><renderer>llvmpipe</renderer><renderer>softpipe</renderer></gpu>
  <gpu class="medium"/>
</performanceReference>
""",
    "values.xml": """<Values>
  <int>-2147483648</int><int>2147483647</int><int>99999999999</int><int> 12abc</int>
  <float>1e39</float><float>-0.0</float><float>nan</float><float>0x1p3</float><float>,5</float>
  <bool>TRUE</bool><bool>yes</bool><bool></bool>
  <text>a &amp; b &lt; c &#x41;&#66;</text>
  <cdata><![CDATA[<not> & markup]]></cdata>
  <mixed>first<!-- comment -->second<child/>third</mixed>
</Values>
""",
    "names.xml": """<?xml version="1.0"?>
<!DOCTYPE root>
<ROOT xmlns:a="urn:x" a:attr="namespaced" dotted.name="1">
  <a.b c="d"/>
  <x-y_z>dash</x-y_z>
  <unicode\u00e9l\u00e9ment attr\u00e9="\u00e9t\u00e9">\u00fcnic\u00f8de</unicode\u00e9l\u00e9ment>
  <same/><same n="1"/><same n="2">third</same>
</ROOT>
""",
    "bom_crlf.xml": "\ufeff<?xml version=\"1.0\"?>\r\n<config>\r\n  <value>1</value>\r\n</config>\r\n",
    "deep.xml": "<d>" + "<e>" * 200 + "x" + "</e>" * 200 + "</d>",
    "empty_root.xml": "<r/>",
    "only_declaration.xml": "<?xml version=\"1.0\"?>\n<!-- nothing else -->\n",
    "unterminated.xml": "<game><graphic width=\"800\"><display>",
    "bad_entity.xml": "<game>&unknown; &#xFFFFFFFF; &#0;</game>",
    "two_roots.xml": "<a/><b/>",
    "duplicate_attribute.xml": "<a x=\"1\" x=\"2\"/>",
    "empty.xml": "",
}


# --- shader cache files ------------------------------------------------------------------------------

def cache_file(code, parameters=(), samplers=(), code_type="glsl"):
    out = '<?xml version="1.0" encoding="iso-8859-1"?>\n\n<ShaderCache>\n'
    out += '  <ShaderCode type="%s">\n' % code_type if code_type is not None else "  <ShaderCode>\n"
    out += code + "\n  </ShaderCode>\n\n  <Parameters>\n"
    for name, index in parameters:
        out += '    <Parameter name="%s"%s/>\n' % (name, "" if index is None else ' index="%s"' % index)
    out += "  </Parameters>\n\n  <Samplers>\n"
    for name in samplers:
        out += '    <Sampler name="%s"/>\n' % name if name is not None else "    <Sampler/>\n"
    out += "  </Samplers>\n\n</ShaderCache>\n"
    return out


VERTEX_GLSL = """<![CDATA[#version 410
uniform struct { mat4 modelViewProjMatrix; vec4 cameraPosition; vec4 lights_diffuseColors[4]; } In_vp;
layout(location = 0) in vec4 position;
void main() { gl_Position = In_vp.modelViewProjMatrix * position; }
]]>"""

SHADER_CACHE = {
    "vertex.xml": cache_file(VERTEX_GLSL, [("In.cameraPosition", 4), ("In.lights.diffuseColors[0]", 5),
                                           ("In.modelViewProjMatrix", 0)]),
    "fragment.xml": cache_file("<![CDATA[#version 410\nout vec4 color;\nvoid main() { color = vec4(1); }\n]]>",
                               [("In.mat.depthBias_Opacity", 0), ("In.fogColor", 1)],
                               ["In.samplers.baseMap", "In.samplers.customMap", "In.samplers.depthShadowMap"]),
    "split_cdata.xml": cache_file("<![CDATA[// a[b[0]]]]><![CDATA[>c\nvoid main() {}\n]]>"),
    "text_code.xml": cache_file("void main() { float a = 1.0 &lt; 2.0 ? 1.0 : 0.0; }"),
    "odd_indices.xml": cache_file(VERTEX_GLSL, [("In.a", -1), ("In.b", 2147483647), ("In.c", "99999999999"),
                                                ("In.d", "12abc"), ("In.e", ""), ("In.f", 255), ("In.g", 256)]),
    "incomplete_entries.xml": cache_file(VERTEX_GLSL, [("In.a", 1), ("In.b", None), ("In.c", 3)],
                                         ["In.samplers.a", None, "In.samplers.b"]),
    "assembly.xml": cache_file("!!ARBvp1.0\nEND\n", code_type="asm"),
    "no_type.xml": cache_file(VERTEX_GLSL, code_type=None),
    "empty_code.xml": cache_file(""),
    "no_code.xml": '<?xml version="1.0"?>\n<ShaderCache><Parameters/></ShaderCache>\n',
    "other_root.xml": '<NotACache><ShaderCode type="glsl">x</ShaderCode></NotACache>',
    "truncated.xml": cache_file(VERTEX_GLSL)[:120],
    "empty.xml": "",
}


# --- ZIP archives ------------------------------------------------------------------------------------

CRC_TABLE = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    CRC_TABLE.append(c)


class TraditionalCipher:
    """The traditional PKWARE stream cipher of password-protected ZIP entries."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for byte in password:
            self.update(byte)

    def update(self, byte):
        self.keys[0] = CRC_TABLE[(self.keys[0] ^ byte) & 0xFF] ^ (self.keys[0] >> 8)
        self.keys[1] = (self.keys[1] + (self.keys[0] & 0xFF)) & 0xFFFFFFFF
        self.keys[1] = (self.keys[1] * 134775813 + 1) & 0xFFFFFFFF
        self.keys[2] = CRC_TABLE[(self.keys[2] ^ (self.keys[1] >> 24)) & 0xFF] ^ (self.keys[2] >> 8)

    def encrypt(self, data):
        out = bytearray()
        for byte in data:
            temp = (self.keys[2] | 2) & 0xFFFF
            out.append(byte ^ (((temp * (temp ^ 1)) >> 8) & 0xFF))
            self.update(byte)
        return bytes(out)


DOS_TIME, DOS_DATE = 0x6000, 0x5A21  # 12:00, 2025-01-01


def zip_archive(entries, comment=b""):
    """entries: (name, data, method 0|8, password or None, use a data descriptor)."""
    local, central = b"", b""
    for name, data, method, password, descriptor in entries:
        name = name.encode("utf-8")
        crc = zlib.crc32(data) & 0xFFFFFFFF
        if method == 8:
            packer = zlib.compressobj(9, zlib.DEFLATED, -15)
            stored = packer.compress(data) + packer.flush()
        else:
            stored = data
        flags = 0x800 if any(b > 127 for b in name) else 0
        if password is not None:
            flags |= 1
            check = (DOS_TIME >> 8) if descriptor else (crc >> 24)
            header = bytes(pattern(11, seed=len(local) + 7)) + bytes([check & 0xFF])
            stored = TraditionalCipher(password.encode()).encrypt(header + stored)
        if descriptor:
            flags |= 8
        sizes = (0, 0, 0) if descriptor else (crc, len(stored), len(data))
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, DOS_TIME, DOS_DATE, *sizes, len(name), 0)
        local += name + stored
        if descriptor:
            local += struct.pack("<IIII", 0x08074B50, crc, len(stored), len(data))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, flags, method, DOS_TIME, DOS_DATE, crc,
                               len(stored), len(data), len(name), 0, 0, 0, 0, 0o100644 << 16, offset)
        central += name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(local), len(comment))
    return local + central + end + comment


def archives():
    text = b"local position = { x = 1, y = 2 }\nprint(position.x)\n" * 4
    settings = XML_CONFIG["game.xml"].encode()
    plain = zip_archive([
        ("scripts/main.lua", text, 8, None, False),
        ("readme.txt", b"stored as it is\n", 0, None, False),
        ("empty.txt", b"", 0, None, False),
        ("shared/", b"", 0, None, False),
    ])
    seeds = {
        "plain.zip": plain,
        "encrypted.zip": zip_archive([
            ("game.xml", settings, 8, "fuzz-password", False),
            ("stored.bin", pattern(64), 0, "fuzz-password", False),
            ("descriptor.txt", text, 8, "fuzz-password", True),
        ]),
        "mixed_passwords.zip": zip_archive([
            ("right.txt", b"opened with the game's password\n", 8, "fuzz-password", False),
            ("wrong.txt", b"needs another password\n", 8, "another password", False),
            ("open.txt", b"no password at all\n", 0, None, False),
        ]),
        "names.zip": zip_archive([
            ("Folder/MixedCase.TXT", b"first", 0, None, False),
            ("folder/mixedcase.txt", b"second, hidden by the first", 0, None, False),
            ("back\\slash.txt", b"backslash", 0, None, False),
            ("a//double.txt", b"double slash", 0, None, False),
            ("/leading.txt", b"leading slash", 0, None, False),
            ("data/nested.txt", b"a folder named like the archive", 0, None, False),
            ("\u00fcml\u00e4ut.txt", b"utf-8 name", 0, None, False),
            ("x" * 300, b"over-long name", 0, None, False),
        ]),
        "with_comment.zip": zip_archive([("a.txt", b"a", 8, None, False)], comment=b"an archive comment"),
        "empty.zip": zip_archive([]),
        "truncated.zip": plain[: len(plain) // 2],
    }
    # Sizes that lie: a stored entry claiming more than it holds, and a deflated one claiming far more
    # than deflate can produce from its data.
    lying = bytearray(zip_archive([("stored.txt", b"0123456789", 0, None, False),
                                   ("deflated.txt", b"z" * 100, 8, None, False)]))
    central = lying.find(b"PK\x01\x02")
    struct.pack_into("<I", lying, central + 24, 1 << 20)
    second = lying.find(b"PK\x01\x02", central + 4)
    struct.pack_into("<I", lying, second + 24, 0x7FFFFFF0)
    seeds["lying_sizes.zip"] = bytes(lying)
    # Bit errors inside the compressed data of an encrypted entry: the CRC check must catch them.
    damaged = bytearray(zip_archive([("game.xml", settings, 8, "fuzz-password", False)]))
    damaged[60] ^= 0x55
    seeds["damaged_encrypted.zip"] = bytes(damaged)
    return seeds


# --- sounds -----------------------------------------------------------------------------------------

def riff_wave(chunks):
    body = b"WAVE"
    for kind, payload, size in chunks:
        body += kind + struct.pack("<I", len(payload) if size is None else size) + payload
        if len(payload) % 2:
            body += b"\0"
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt(channels, rate, bits, extra=b""):
    block = channels * bits // 8
    return struct.pack("<HHIIHH", 1, channels, rate, rate * block, block, bits) + extra


def sounds():
    tone16 = b"".join(struct.pack("<h", (i * 2731) % 20000 - 10000) for i in range(64))
    tone8 = bytes((i * 37) % 256 for i in range(64))
    return {
        "mono8.wav": riff_wave([(b"fmt ", fmt(1, 8000, 8), None), (b"data", tone8, None)]),
        "stereo16.wav": riff_wave([(b"fmt ", fmt(2, 44100, 16), None), (b"data", tone16, None)]),
        "odd_list_chunk.wav": riff_wave([(b"fmt ", fmt(1, 22050, 16), None), (b"LIST", b"abc", None),
                                         (b"data", tone16 + b"\x01", None)]),
        "extensible_fmt.wav": riff_wave([(b"fmt ", fmt(2, 48000, 16, b"\x16\0" + bytes(22)), None),
                                         (b"data", tone16, None)]),
        "bits24.wav": riff_wave([(b"fmt ", fmt(1, 22050, 24), None), (b"data", tone16[:48], None)]),
        "three_channels.wav": riff_wave([(b"fmt ", fmt(3, 22050, 16), None), (b"data", tone16[:48], None)]),
        "rate0.wav": riff_wave([(b"fmt ", fmt(1, 0, 16), None), (b"data", tone16, None)]),
        "data_past_end.wav": riff_wave([(b"fmt ", fmt(1, 22050, 16), None), (b"data", tone16, 1 << 30)]),
        "chunk_near_4gib.wav": riff_wave([(b"JUNK", b"", 0xFFFFFFF4), (b"fmt ", fmt(1, 22050, 16), None),
                                          (b"data", tone16, None)]),
        "no_fmt.wav": riff_wave([(b"data", tone16, None)]),
        "truncated.wav": riff_wave([(b"fmt ", fmt(2, 44100, 16), None), (b"data", tone16, None)])[:30],
        # The Ogg capture pattern with a page header and nothing a decoder could use.
        "ogg_header_only.ogg": b"OggS\0\2" + bytes(20) + b"\1\x1e" + b"\x01vorbis" + bytes(23),
        "ogg_garbage.ogg": b"OggS" + bytes((i * 91) % 256 for i in range(300)),
    }


# --- HTTP responses for the response reader ----------------------------------------------------------

# The limit indices of the fuzz target's first byte (http_response_fuzzer.cpp): 0, 1, 7, 64, 1000,
# 65536 bytes and the client's default of 8 MiB.
LIMIT_7, LIMIT_64, LIMIT_1000, LIMIT_DEFAULT = 2, 3, 4, 6
# The second byte: the low four bits pick the largest piece (1, 2, 3, 7, 64, 4096 bytes), the high
# four seed the piece lengths.
BYTE_BY_BYTE, PIECES_3, PIECES_7, PIECES_64 = 0x00, 0x52, 0x33, 0x74


def http(limit, pieces, response):
    return bytes([limit, pieces]) + response


def responses():
    ok = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
    chunked = ok + b"Transfer-Encoding: chunked\r\n\r\n"
    return {
        "length.http": http(LIMIT_DEFAULT, PIECES_7, ok + b"Content-Length: 12\r\n\r\nhigh scores\n"),
        "length_excess.http": http(LIMIT_DEFAULT, PIECES_3, ok + b"Content-Length: 5\r\n\r\nhelloEXTRA"),
        "length_zero.http": http(LIMIT_64, BYTE_BY_BYTE, ok + b"Content-Length: 0\r\n\r\n"),
        "length_short.http": http(LIMIT_1000, PIECES_3, ok + b"Content-Length: 40\r\n\r\nonly this"),
        "length_over_limit.http": http(LIMIT_64, PIECES_7, ok + b"Content-Length: 65\r\n\r\n" + b"a" * 65),
        "length_not_a_number.http": http(LIMIT_DEFAULT, PIECES_7, ok + b"Content-Length: 5x\r\n\r\nhello"),
        "length_twice.http": http(LIMIT_DEFAULT, PIECES_7,
                                  ok + b"Content-Length: 5\r\ncontent-length:  6 \r\n\r\nhello!"),
        "length_huge.http": http(LIMIT_DEFAULT, PIECES_64, ok + b"Content-Length: 999999999999999999\r\n\r\n"),
        "not_found.http": http(LIMIT_DEFAULT, PIECES_64,
                               b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"),
        "http10_close.http": http(LIMIT_DEFAULT, PIECES_3, b"HTTP/1.0 200 OK\r\nx-thing: 1\r\n\r\nuntil the end"),
        "close_over_limit.http": http(LIMIT_7, BYTE_BY_BYTE, ok + b"\r\nmore than seven bytes"),
        "close_header_names.http": http(LIMIT_DEFAULT, PIECES_7,
                                        ok + b"\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
        "zero_bytes.http": http(LIMIT_DEFAULT, PIECES_3, ok + b"Content-Length: 7\r\n\r\ntop\0ten"),
        "chunked.http": http(LIMIT_DEFAULT, PIECES_7, chunked + b"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"),
        "chunked_bare_lf.http": http(LIMIT_1000, BYTE_BY_BYTE, chunked + b"3\nabc\n0\n\n"),
        "chunked_extensions.http": http(LIMIT_DEFAULT, PIECES_3,
                                        chunked + b"A;x=1\r\n0123456789\r\n0;last=\"yes\"\r\n\r\n"),
        "chunked_trailers.http": http(LIMIT_DEFAULT, PIECES_7,
                                      chunked + b"3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n"),
        "chunked_wins.http": http(LIMIT_DEFAULT, PIECES_7, ok + b"Content-Length: 2\r\nTransfer-Encoding: Chunked\r\n"
                                  b"\r\n3\r\nabc\r\n0\r\n\r\n"),
        "chunked_over_limit.http": http(LIMIT_64, PIECES_7, chunked + b"20\r\n" + b"c" * 32 + b"\r\n21\r\n"),
        "chunked_huge_size.http": http(LIMIT_DEFAULT, PIECES_7, chunked + b"fffffffffffffffffffffffff\r\n"),
        "chunked_data_too_long.http": http(LIMIT_DEFAULT, PIECES_3, chunked + b"3\r\nhello\r\n0\r\n\r\n"),
        "chunked_bad_size.http": http(LIMIT_DEFAULT, PIECES_3, chunked + b"5 x\r\nhello\r\n0\r\n\r\n"),
        "chunked_cut.http": http(LIMIT_DEFAULT, PIECES_3, chunked + b"5\r\nhel"),
        "chunked_long_size_line.http": http(LIMIT_DEFAULT, PIECES_64, chunked + b"1" * 1100),
        "gzip.http": http(LIMIT_DEFAULT, PIECES_7, ok + b"Transfer-Encoding: gzip, chunked\r\n\r\n"),
        "identity.http": http(LIMIT_DEFAULT, PIECES_7, ok + b"Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nok"),
        "not_http.http": http(LIMIT_DEFAULT, PIECES_3, b"SSH-2.0-OpenSSH\r\n\r\n"),
        "headers_cut.http": http(LIMIT_DEFAULT, BYTE_BY_BYTE, b"HTTP/1.1 200 OK\r\nContent-Le"),
        "empty.http": http(LIMIT_DEFAULT, BYTE_BY_BYTE, b""),
        # The fuzz target reads DEL and a count n as n * 256 bytes of "x": a header block whose blank
        # line starts right at the 64 KiB limit, and a chunk of 65280 bytes.
        "headers_at_limit.http": http(LIMIT_DEFAULT, PIECES_64,
                                      ok + b"X-Padding: \x7f\xff" + b"p" * 202 + b"\r\n\r\nok"),
        "chunk_expanded.http": http(LIMIT_DEFAULT, PIECES_64, chunked + b"ff00\r\n\x7f\xff\r\n0\r\n\r\n"),
    }


def main():
    for name, data in PREPROCESSOR.items():
        write("preprocessor_corpus", name, data)
    for name, data in images().items():
        write("image_corpus", name, data)
    for name, data in XML_CONFIG.items():
        write("xml_config_corpus", name, data)
    for name, data in SHADER_CACHE.items():
        write("shader_cache_corpus", name, data)
    for name, data in archives().items():
        write("zip_archive_corpus", name, data)
    for name, data in sounds().items():
        write("sound_corpus", name, data)
    for name, data in responses().items():
        write("http_response_corpus", name, data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
