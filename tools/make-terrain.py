#!/usr/bin/env python3
"""Writes the demo game's terrain data: a heightmap, four detail textures with their weight maps and
a global colour map, all made up here from noise.

  make-terrain.py [FOLDER]           writes the files into FOLDER (default data/demo/terrain)
  make-terrain.py --check [FOLDER]   exits with 1 when a file in FOLDER differs from what the
                                     tool makes (pixels and PNG header; the compression may differ)

The files (upper-left origin, as the terrain reads them):
  heightmap.png        257 x 257 16-bit grey: a flat square in the middle for the demo's ground and
                       buildings, hills around it, lows with sand, mountains along the border
  grass/rock/sand/snow.png                        128 x 128 RGB detail textures that tile
  grassWeights/rockWeights/sandWeights/snowWeights.png   256 x 256 8-bit weight maps
  colorMap.png         256 x 256 RGB, the terrain's global layer map: the colours seen from afar
  grassDensity/flowerDensity.png   256 x 256 8-bit foliage density maps (value 1: plants), lower-left
                       origin as density maps are read: grass on the grassy land outside the demo's
                       ground, flowers in patches of it
  grassAtlas.png       128 x 32 RGBA: four columns of grass blades
  flowerAtlas.png      64 x 32 RGBA: two columns of flowers

The numbers below (sample spacing, height scale, floor) must agree with data/demo/scenes/terrain.i3d.
Only integer hashing, arithmetic and square roots are used, so every machine writes the same pixels.
"""

import argparse
import math
import os
import struct
import sys
import zlib

SIZE = 257            # heightmap samples per side
UNITS_PER_PIXEL = 2.0  # world units between samples: the terrain is 512 units across
HEIGHT_SCALE = 160.0   # world height of the sample value 65535
FLOOR = 12.0           # height of the flat middle; the scene lowers the terrain by FLOOR + 0.3
WEIGHT_SIZE = 256      # weight and colour map texels per side: 16 per patch of 17 samples
DETAIL_SIZE = 128      # detail texture pixels per side


# --- Noise ---

def hash01(ix, iy, seed):
    """A lattice value in [0, 1) from two integers and a seed."""
    h = (ix * 0x27D4EB2D + iy * 0x165667B1 + seed * 0x9E3779B9) & 0xFFFFFFFF
    h ^= h >> 15
    h = (h * 0x2C1B3C6D) & 0xFFFFFFFF
    h ^= h >> 12
    h = (h * 0x297A2D39) & 0xFFFFFFFF
    h ^= h >> 15
    return h / 4294967296.0


def smooth(t):
    return t * t * (3.0 - 2.0 * t)


def smoothstep(edge0, edge1, x):
    t = (x - edge0) / (edge1 - edge0)
    return smooth(min(1.0, max(0.0, t)))


def value_noise(width, height, cells_x, cells_y, seed, wrap, span=None):
    """Value noise on a width x height grid with cells_x x cells_y lattice cells across it, as rows of
    floats in [0, 1]. With wrap the lattice repeats, so the grid tiles; span is the grid distance the
    cells cover (default width and height: pixel w lands on the first lattice point again)."""
    span_x, span_y = span if span else (width, height)
    lattice = [[hash01(ix % cells_x if wrap else ix, iy % cells_y if wrap else iy, seed)
                for ix in range(cells_x + 2)] for iy in range(cells_y + 2)]
    columns = []
    for x in range(width):
        fx = x * cells_x / span_x
        ix = int(fx)
        columns.append((ix, smooth(fx - ix)))
    rows = []
    for y in range(height):
        fy = y * cells_y / span_y
        iy = int(fy)
        ty = smooth(fy - iy)
        top, bottom = lattice[iy], lattice[iy + 1]
        row = []
        for ix, tx in columns:
            a = top[ix] + (top[ix + 1] - top[ix]) * tx
            b = bottom[ix] + (bottom[ix + 1] - bottom[ix]) * tx
            row.append(a + (b - a) * ty)
        rows.append(row)
    return rows


def fbm(width, height, cells, octaves, seed, wrap=False, span=None, stretch=(1, 1)):
    """Octaves of value noise, each with twice the cells and half the weight, scaled to [0, 1]."""
    total = [[0.0] * width for _ in range(height)]
    weight, weights = 1.0, 0.0
    for octave in range(octaves):
        layer = value_noise(width, height, cells * stretch[0], cells * stretch[1], seed + octave * 101, wrap, span)
        for y in range(height):
            row, add = total[y], layer[y]
            for x in range(width):
                row[x] += add[x] * weight
        weights += weight
        weight *= 0.5
        cells *= 2
    return [[v / weights for v in row] for row in total]


def stretch01(rows):
    """Rescales a field to span [0, 1] exactly."""
    low = min(min(row) for row in rows)
    high = max(max(row) for row in rows)
    return [[(v - low) / (high - low) for v in row] for row in rows]


# --- Heightmap ---

def heights():
    """Heights in world units, rows of SIZE samples (row 0 along the terrain's -z edge)."""
    span = (SIZE - 1, SIZE - 1)
    hills = stretch01(fbm(SIZE, SIZE, 4, 4, 11, span=span))
    ridges = fbm(SIZE, SIZE, 4, 4, 23, span=span)
    half = (SIZE - 1) / 2
    result = []
    for r in range(SIZE):
        z = (r - half) * UNITS_PER_PIXEL
        row = []
        for c in range(SIZE):
            x = (c - half) * UNITS_PER_PIXEL
            # A rounded square around the middle stays flat for the demo's 24-unit ground; the land
            # rises gently beyond it and may fall into sandy lows further out.
            d = math.sqrt(math.sqrt(x * x * x * x + z * z * z * z))
            hill = hills[r][c] - 0.5
            rise = smoothstep(16.0, 70.0, d)
            lows = smoothstep(50.0, 100.0, d)
            h = FLOOR + rise * (3.0 * rise + 70.0 * max(hill, 0.0)) + lows * 40.0 * min(hill, 0.0)
            # Mountains with sharp ridges along the border (a rounded square again, so its corners
            # leave no crease).
            x4, z4 = x * x * x * x, z * z * z * z
            edge = smoothstep(140.0, 245.0, math.sqrt(math.sqrt(math.sqrt(x4 * x4 + z4 * z4))))
            ridge = 1.0 - abs(2.0 * ridges[r][c] - 1.0)
            h += edge * (10.0 + 75.0 * ridge * ridge)
            row.append(min(max(h, 0.0), HEIGHT_SCALE))
        result.append(row)
    return result


def heightmap_rows(height_rows):
    rows = []
    for row in height_rows:
        samples = [int(h / HEIGHT_SCALE * 65535.0 + 0.5) for h in row]
        rows.append(struct.pack('>%dH' % len(samples), *samples))
    return rows


# --- Layer weights and the colour map ---

def texel_terrain(height_rows):
    """Height and slope (rise per unit) at the centre of every weight-map texel."""
    scale = (SIZE - 1) / WEIGHT_SIZE
    result = []
    for j in range(WEIGHT_SIZE):
        r = int((j + 0.5) * scale)
        row = []
        for i in range(WEIGHT_SIZE):
            c = int((i + 0.5) * scale)
            h00, h10 = height_rows[r][c], height_rows[r][c + 1]
            h01, h11 = height_rows[r + 1][c], height_rows[r + 1][c + 1]
            gx = ((h10 + h11) - (h00 + h01)) * 0.5 / UNITS_PER_PIXEL
            gz = ((h01 + h11) - (h00 + h10)) * 0.5 / UNITS_PER_PIXEL
            row.append(((h00 + h10 + h01 + h11) * 0.25, math.sqrt(gx * gx + gz * gz)))
        result.append(row)
    return result


def layer_weights(terrain):
    """Per texel the shares of grass, rock, sand and snow, adding up to 1."""
    variation = fbm(WEIGHT_SIZE, WEIGHT_SIZE, 8, 4, 37)
    result = []
    for j in range(WEIGHT_SIZE):
        row = []
        for i in range(WEIGHT_SIZE):
            h, slope = terrain[j][i]
            v = variation[j][i] - 0.5
            snow = smoothstep(64.0 + 30.0 * v, 76.0 + 30.0 * v, h) * (1.0 - smoothstep(1.1, 1.6, slope))
            rock = smoothstep(0.55 + 0.3 * v, 0.9 + 0.3 * v, slope)
            sand = 1.0 - smoothstep(FLOOR - 7.0 + 6.0 * v, FLOOR - 3.0 + 6.0 * v, h)
            keep = (1.0 - snow) * (1.0 - rock)
            row.append((keep * (1.0 - sand), rock * (1.0 - snow), keep * sand, snow))
        result.append(row)
    return result


def weight_map_rows(weights, layer):
    return [bytes(int(w[layer] * 255.0 + 0.5) for w in row) for row in weights]


PALETTE = [  # per layer: two colours the map varies between
    ((70, 104, 40), (128, 134, 62)),     # grass: lush to dry
    ((104, 96, 86), (140, 128, 110)),    # rock
    ((196, 176, 128), (214, 198, 152)),  # sand
    ((226, 230, 238), (246, 248, 252)),  # snow
]


def color_map_rows(weights):
    tint = stretch01(fbm(WEIGHT_SIZE, WEIGHT_SIZE, 4, 5, 53))
    rows = []
    for j in range(WEIGHT_SIZE):
        row = bytearray()
        for i in range(WEIGHT_SIZE):
            t = tint[j][i]
            color = [0.0, 0.0, 0.0]
            for layer, share in enumerate(weights[j][i]):
                a, b = PALETTE[layer]
                for k in range(3):
                    color[k] += share * (a[k] + (b[k] - a[k]) * t)
            row.extend(min(255, int(v + 0.5)) for v in color)
        rows.append(bytes(row))
    return rows


# --- Detail textures (tile seamlessly) ---

def mix(a, b, t):
    t = min(1.0, max(0.0, t))
    return tuple(a[k] + (b[k] - a[k]) * t for k in range(3))


def texture_rows(shade):
    """RGB rows from shade(x, y) -> (r, g, b) floats."""
    rows = []
    for y in range(DETAIL_SIZE):
        row = bytearray()
        for x in range(DETAIL_SIZE):
            row.extend(min(255, max(0, int(v + 0.5))) for v in shade(x, y))
        rows.append(bytes(row))
    return rows


def grain(x, y, seed):
    return hash01(x, y, seed) - 0.5


def grass_texture():
    n = DETAIL_SIZE
    clumps = fbm(n, n, 4, 4, 61, wrap=True)
    blades = fbm(n, n, 8, 3, 67, wrap=True, stretch=(4, 1))
    return texture_rows(lambda x, y: mix((46, 80, 26), (112, 150, 56),
                                         0.55 * clumps[y][x] + 0.5 * blades[y][x] - 0.3 + 0.35 * grain(x, y, 71)))


def rock_texture():
    n = DETAIL_SIZE
    base = fbm(n, n, 4, 5, 79, wrap=True)
    cracks = fbm(n, n, 3, 4, 83, wrap=True)

    def shade(x, y):
        crack = smoothstep(0.96, 1.0, 1.0 - abs(2.0 * cracks[y][x] - 1.0))
        color = mix((88, 82, 74), (156, 148, 136), 1.4 * base[y][x] - 0.2 + 0.25 * grain(x, y, 89))
        return mix(color, (62, 58, 52), 0.5 * crack)
    return texture_rows(shade)


def sand_texture():
    n = DETAIL_SIZE
    dunes = fbm(n, n, 2, 3, 97, wrap=True)
    ripples = fbm(n, n, 2, 2, 101, wrap=True, stretch=(1, 12))
    return texture_rows(lambda x, y: mix((178, 156, 108), (226, 208, 160),
                                         0.5 * dunes[y][x] + 0.5 * ripples[y][x] + 0.45 * grain(x, y, 103)))


def snow_texture():
    n = DETAIL_SIZE
    drifts = fbm(n, n, 4, 4, 107, wrap=True)

    def shade(x, y):
        sparkle = 1.0 if hash01(x, y, 109) > 0.985 else 0.0
        return mix(mix((196, 206, 224), (244, 247, 252), 1.3 * drifts[y][x] - 0.1 + 0.15 * grain(x, y, 113)),
                   (255, 255, 255), sparkle)
    return texture_rows(shade)


# --- Foliage ---

SCENE_HALF = 13.0  # no plants within this many units of the middle: the demo's ground covers it


def foliage_density(weights):
    """Rows (bottom row first, as density maps are read) of (grass, flower) flags per pixel; the
    density pixels match the weight-map texels."""
    meadow = fbm(WEIGHT_SIZE, WEIGHT_SIZE, 8, 3, 71)
    blooms = fbm(WEIGHT_SIZE, WEIGHT_SIZE, 16, 3, 89)
    half = WEIGHT_SIZE / 2
    result = []
    for j in range(WEIGHT_SIZE):
        z = (j + 0.5 - half) * UNITS_PER_PIXEL
        row = []
        for i in range(WEIGHT_SIZE):
            x = (i + 0.5 - half) * UNITS_PER_PIXEL
            near = max(abs(x), abs(z))
            outside = near > SCENE_HALF
            # A meadow all round the demo's ground; further out, grass in patches.
            grassy = weights[j][i][0] > 0.55 and (meadow[j][i] > 0.3 or near < 40.0)
            grass = outside and grassy
            flower = grass and blooms[j][i] > 0.58
            row.append((grass, flower))
        result.append(row)
    return result


def density_rows(density, which):
    # Row 0 of the map (z = -256) is the image's bottom row.
    return [bytes(1 if pixel[which] else 0 for pixel in row) for row in reversed(density)]


def plant_atlas(columns, draw):
    """Rows (top first) of an RGBA atlas of 32 x 32 columns; draw(column, x, up) gives an RGB colour
    or None, with x the pixel within the column and up 0 at the bottom row, 1 at the top. Alpha
    thins from 1 at the base to 0.55 at the top, so plants fading out shrink from the tips."""
    rows = []
    for y in range(32):
        up = 1.0 - (y + 0.5) / 32.0
        alpha = int(255.0 * (1.0 - 0.45 * up) + 0.5)
        out = bytearray()
        for column in range(columns):
            for x in range(32):
                color = draw(column, x, up)
                out += bytes(color) + bytes([alpha]) if color else bytes(4)
        rows.append(bytes(out))
    return rows


def grass_blades(column, x, up):
    # Five blades a column, leaning alternately, tapering to their tips; each column its own shade.
    blade = x // 6
    if blade > 4:
        return None
    lean = 3.0 if (blade + column) % 2 else -3.0
    centre = 3.0 + 6.0 * blade + lean * up + 0.5 * (column - 1.5)
    if abs(x + 0.5 - centre) >= 1.6 * (1.0 - up) + 0.4:
        return None
    return (int(46 + 40 * up + 10 * column), int(92 + 62 * up - 6 * column), int(28 + 10 * up))


def flowers(column, x, up):
    # A stem with two leaves and a round head: yellow in the first column, pale violet in the second.
    dx, dy = x + 0.5 - 16.0, up * 32.0 - 24.0
    if dx * dx + dy * dy < 26.0:
        if dx * dx + dy * dy < 4.0:
            return (200, 120, 30)
        return (236, 204, 52) if column == 0 else (206, 170, 236)
    leaf = abs(abs(dx) - (up * 32.0 - 6.0) * 0.6) < 1.2 and up < 0.45
    if abs(dx) < 1.0 or leaf:
        return (62, 128, 44)
    return None


# --- PNG ---

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered(rows, bpp):
    """The image data stream: each row with the filter whose bytes sum smallest (as signed values)."""
    out = bytearray()
    previous = bytes(len(rows[0]))
    for row in rows:
        left = bytes(bpp) + row[:-bpp]
        upper_left = bytes(bpp) + previous[:-bpp]
        candidates = [
            row,
            bytes((v - a) & 255 for v, a in zip(row, left)),
            bytes((v - b) & 255 for v, b in zip(row, previous)),
            bytes((v - ((a + b) >> 1)) & 255 for v, a, b in zip(row, left, previous)),
            bytes((v - paeth(a, b, c)) & 255 for v, a, b, c in zip(row, left, previous, upper_left)),
        ]
        costs = [sum(v if v < 128 else 256 - v for v in candidate) for candidate in candidates]
        kind = costs.index(min(costs))
        out.append(kind)
        out.extend(candidates[kind])
        previous = row
    return bytes(out)


def png_header(width, height, bit_depth, color_type):
    return struct.pack('>IIBBBBB', width, height, bit_depth, color_type, 0, 0, 0)


def png_bytes(header, stream):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(stream, 9)) +
            chunk(b'IEND', b''))


def png_contents(data):
    """The header and the decompressed image data of a PNG file; None when it is no PNG."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        return None
    header, idat, pos = None, b'', 8
    while pos + 8 <= len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            header = body
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    try:
        return header, zlib.decompress(idat)
    except zlib.error:
        return None


# --- The files ---

def images():
    """(file name, PNG header, image data stream) of every file, in a fixed order."""
    height_rows = heights()
    weights = layer_weights(texel_terrain(height_rows))
    grey16 = png_header(SIZE, SIZE, 16, 0)
    grey8 = png_header(WEIGHT_SIZE, WEIGHT_SIZE, 8, 0)
    rgb_map = png_header(WEIGHT_SIZE, WEIGHT_SIZE, 8, 2)
    rgb_detail = png_header(DETAIL_SIZE, DETAIL_SIZE, 8, 2)
    yield 'heightmap.png', grey16, filtered(heightmap_rows(height_rows), 2)
    for layer, name in enumerate(['grass', 'rock', 'sand', 'snow']):
        yield name + 'Weights.png', grey8, filtered(weight_map_rows(weights, layer), 1)
    yield 'colorMap.png', rgb_map, filtered(color_map_rows(weights), 3)
    for name, make in [('grass', grass_texture), ('rock', rock_texture), ('sand', sand_texture), ('snow', snow_texture)]:
        yield name + '.png', rgb_detail, filtered(make(), 3)
    density = foliage_density(weights)
    yield 'grassDensity.png', grey8, filtered(density_rows(density, 0), 1)
    yield 'flowerDensity.png', grey8, filtered(density_rows(density, 1), 1)
    yield 'grassAtlas.png', png_header(128, 32, 8, 6), filtered(plant_atlas(4, grass_blades), 4)
    yield 'flowerAtlas.png', png_header(64, 32, 8, 6), filtered(plant_atlas(2, flowers), 4)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('folder', nargs='?',
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'demo', 'terrain'))
    parser.add_argument('--check', action='store_true')
    args = parser.parse_args()
    if not args.check:
        os.makedirs(args.folder, exist_ok=True)
    differing = []
    for name, header, stream in images():
        path = os.path.join(args.folder, name)
        if args.check:
            try:
                with open(path, 'rb') as existing:
                    contents = png_contents(existing.read())
            except OSError:
                contents = None
            if contents != (header, stream):
                differing.append(name)
        else:
            with open(path, 'wb') as out:
                out.write(png_bytes(header, stream))
    if differing:
        print('make-terrain.py: not what the tool makes: ' + ', '.join(differing), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
