#!/usr/bin/env python3
"""Writes big i3d scenes for load tests and benchmarks.

  make-scene.py mesh --triangles N OUT.i3d    one mesh of about N triangles: a wavy grid with
                                              normals, texture coordinates and vertex colours,
                                              in two material runs
  make-scene.py mesh --megabytes M OUT.i3d    the same, sized to about M megabytes of text
  make-scene.py grid --shapes N OUT.i3d       N box shapes on a square grid, sharing one mesh

Options: --meshes K splits the mesh scene into K meshes (each its own shape); --seed S.
The output is deterministic for the same arguments.
"""

import argparse
import math
import random
import sys


def header(out, name):
    out.write('<?xml version="1.0" encoding="iso-8859-1"?>\n')
    out.write(f'<i3D name="{name}" version="1.5">\n')


def materials(out):
    out.write('  <Materials>\n')
    out.write('    <Material name="near" diffuseColor="0.8 0.7 0.5 1" specularColor="0.2 0.2 0.2" cosPower="30"/>\n')
    out.write('    <Material name="far" diffuseColor="0.4 0.5 0.7 1" ambientColor="0.9 0.9 0.9"/>\n')
    out.write('  </Materials>\n')


def grid_mesh(out, name, cells, seed):
    """A cells x cells grid of quads, each split into two triangle faces; the left half uses
    material 0, the right half material 1 (two runs, as rows are written left to right per half)."""
    rnd = random.Random(seed)
    n = cells + 1
    out.write(f'    <IndexedFaceSet name="{name}">\n      <Vertices>\n')
    heights = [[math.sin(x * 0.3) * math.cos(z * 0.2) + rnd.uniform(-0.05, 0.05) for x in range(n)] for z in range(n)]
    for z in range(n):
        for x in range(n):
            out.write(f'        <v c="{x * 0.5:.4f} {heights[z][x]:.4f} {z * 0.5:.4f}"/>\n')
    out.write('      </Vertices>\n      <Faces shaderlist="near,far">\n')
    half = cells // 2
    for material, columns in ((0, range(0, half)), (1, range(half, cells))):
        for z in range(cells):
            for x in columns:
                a, b, c, d = z * n + x, z * n + x + 1, (z + 1) * n + x + 1, (z + 1) * n + x
                u0, u1, v0, v1 = x / cells, (x + 1) / cells, z / cells, (z + 1) / cells
                shade = 0.5 + 0.5 * math.sin(x * 0.1)
                for tri, uv in (((a, b, c), (u0, v0, u1, v0, u1, v1)), ((a, c, d), (u0, v0, u1, v1, u0, v1))):
                    uvs = ' '.join(f'{t:.4f}' for t in uv)
                    out.write(f'        <f vi="{tri[0]} {tri[1]} {tri[2]}" t0="{uvs}" '
                              f'n="0 1 0 0 1 0 0 1 0" c="{shade:.3f} 0.5 0.5 {shade:.3f} 0.5 0.5 {shade:.3f} 0.5 0.5" '
                              f'ci="{material}"/>\n')
    out.write('      </Faces>\n    </IndexedFaceSet>\n')


def write_mesh_scene(out, triangles, meshes, seed):
    header(out, 'generatedMesh')
    materials(out)
    per_mesh = max(2, triangles // meshes)
    cells = max(2, int(math.sqrt(per_mesh / 2)))
    cells += cells % 2  # an even count splits into two equal material halves
    out.write('  <Shapes>\n')
    for m in range(meshes):
        grid_mesh(out, f'mesh{m}', cells, seed + m)
    out.write('  </Shapes>\n  <Scene>\n')
    for m in range(meshes):
        out.write(f'    <Shape name="mesh{m}" ref="mesh{m}" translation="{m * cells * 0.5:.1f} 0 0" '
                  'castsShadows="true" receiveShadows="true"/>\n')
    out.write('  </Scene>\n</i3D>\n')


BOX_FACES = [  # normal, then the four corners in counter-clockwise order seen from outside
    ((0, 0, 1), [(-1, -1, 1), (1, -1, 1), (1, 1, 1), (-1, 1, 1)]),
    ((0, 0, -1), [(1, -1, -1), (-1, -1, -1), (-1, 1, -1), (1, 1, -1)]),
    ((1, 0, 0), [(1, -1, 1), (1, -1, -1), (1, 1, -1), (1, 1, 1)]),
    ((-1, 0, 0), [(-1, -1, -1), (-1, -1, 1), (-1, 1, 1), (-1, 1, -1)]),
    ((0, 1, 0), [(-1, 1, 1), (1, 1, 1), (1, 1, -1), (-1, 1, -1)]),
    ((0, -1, 0), [(-1, -1, -1), (1, -1, -1), (1, -1, 1), (-1, -1, 1)]),
]


def box_mesh(out, name, half, material_list):
    out.write(f'    <IndexedFaceSet name="{name}">\n      <Vertices>\n')
    for _, corners in BOX_FACES:
        for x, y, z in corners:
            out.write(f'        <v c="{x * half:g} {y * half:g} {z * half:g}"/>\n')
    out.write(f'      </Vertices>\n      <Faces shaderlist="{material_list}">\n')
    for i, (normal, _) in enumerate(BOX_FACES):
        n = ' '.join(f'{v:g}' for v in normal * 4)
        out.write(f'        <f vi="{i * 4} {i * 4 + 1} {i * 4 + 2} {i * 4 + 3}" t0="0 0 1 0 1 1 0 1" n="{n}" ci="0"/>\n')
    out.write('      </Faces>\n    </IndexedFaceSet>\n')


def write_grid_scene(out, shapes, seed):
    rnd = random.Random(seed)
    header(out, 'generatedGrid')
    materials(out)
    out.write('  <Shapes>\n')
    box_mesh(out, 'box', 0.4, 'near')
    out.write('  </Shapes>\n  <Scene>\n')
    side = max(1, math.ceil(math.sqrt(shapes)))
    for i in range(shapes):
        x, z = i % side, i // side
        out.write(f'    <Shape name="box{i}" ref="box" translation="{x:.1f} 0.4 {z:.1f}" '
                  f'rotation="0 {rnd.uniform(0, 90):.2f} 0" castsShadows="true"/>\n')
    out.write('  </Scene>\n</i3D>\n')


# Bytes of text one grid triangle takes in write_mesh_scene, for --megabytes.
BYTES_PER_TRIANGLE = 176


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('kind', choices=['mesh', 'grid'])
    parser.add_argument('output')
    parser.add_argument('--triangles', type=int)
    parser.add_argument('--megabytes', type=float)
    parser.add_argument('--meshes', type=int, default=1)
    parser.add_argument('--shapes', type=int, default=100)
    parser.add_argument('--seed', type=int, default=1)
    args = parser.parse_args()
    with open(args.output, 'w', encoding='iso-8859-1', newline='\n') as out:
        if args.kind == 'mesh':
            triangles = args.triangles
            if triangles is None:
                triangles = int((args.megabytes or 1.0) * 1024 * 1024 / BYTES_PER_TRIANGLE)
            write_mesh_scene(out, triangles, max(1, args.meshes), args.seed)
        else:
            write_grid_scene(out, args.shapes, args.seed)
    return 0


if __name__ == '__main__':
    sys.exit(main())
