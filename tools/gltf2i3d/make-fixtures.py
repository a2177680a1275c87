"""Builds the converter's test scenes in Blender and exports each as .gltf (with its .bin and images
beside it) and as .glb.

    blender --background --factory-startup --python tools/gltf2i3d/make-fixtures.py -- OUT_DIR

Scenes:
  textured_cube   a cube with a small generated base-colour texture and a roughness of 0.5
  hierarchy       an empty with a rotated, scaled child cube and a grandchild, a camera, a sun,
                  a point light and a spot light
  armature        a two-bone armature with a skinned bar, a bone action, and a box whose location
                  moves linearly and whose scale steps (constant interpolation)
  alpha_plane     a plane with a texture whose alpha has holes, alpha-clipped at 0.5, and a
                  second plane blended with 50 % alpha
  showcase        the sample game's scene: those pieces on a ground with a bouncing ball, a
                  camera, a sun and a lamp

Blender is only needed to regenerate the files; the tests read the committed exports.
"""

import math
import os
import sys

import bpy


def out_dir():
    argv = sys.argv
    args = argv[argv.index('--') + 1:] if '--' in argv else []
    if not args:
        raise SystemExit('usage: blender --background --factory-startup --python make-fixtures.py -- OUT_DIR')
    os.makedirs(args[0], exist_ok=True)
    return args[0]


def clear_scene():
    bpy.ops.object.select_all(action='SELECT')
    bpy.ops.object.delete()
    for collection in (bpy.data.meshes, bpy.data.materials, bpy.data.images, bpy.data.cameras,
                       bpy.data.lights, bpy.data.actions, bpy.data.armatures):
        for block in list(collection):
            collection.remove(block)
    scene = bpy.context.scene
    scene.frame_start = 1
    scene.frame_end = 25
    scene.render.fps = 24


def make_image(name, size, pixel):
    """A size x size image whose pixel(x, y) gives (r, g, b, a)."""
    image = bpy.data.images.new(name, size, size, alpha=True)
    pixels = []
    for y in range(size):
        for x in range(size):
            pixels.extend(pixel(x, y))
    image.pixels = pixels
    image.pack()
    return image


def textured_material(name, image, roughness=0.5, metallic=0.0):
    material = bpy.data.materials.new(name)
    material.use_nodes = True
    nodes = material.node_tree.nodes
    bsdf = nodes['Principled BSDF']
    bsdf.inputs['Roughness'].default_value = roughness
    bsdf.inputs['Metallic'].default_value = metallic
    if image is not None:
        texture = nodes.new('ShaderNodeTexImage')
        texture.image = image
        material.node_tree.links.new(texture.outputs['Color'], bsdf.inputs['Base Color'])
    return material


def colour_material(name, rgba, roughness=0.5, metallic=0.0):
    material = bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes['Principled BSDF']
    bsdf.inputs['Base Color'].default_value = rgba
    bsdf.inputs['Roughness'].default_value = roughness
    bsdf.inputs['Metallic'].default_value = metallic
    return material


def add_object(add, name, material, **placement):
    """A primitive made by the operator add at the placement, named, with one material."""
    add(**placement)
    thing = bpy.context.active_object
    thing.name = name
    thing.data.materials.append(material)
    return thing


def add_camera(name, location, pitch_degrees, fov_degrees, near, far):
    bpy.ops.object.camera_add(location=location, rotation=(math.radians(pitch_degrees), 0, 0))
    camera = bpy.context.active_object
    camera.name = name
    camera.data.sensor_fit = 'VERTICAL'
    camera.data.angle_y = math.radians(fov_degrees)
    camera.data.clip_start = near
    camera.data.clip_end = far
    return camera


def add_light(kind, name, location, rotation=(0, 0, 0), energy=None, color=None):
    bpy.ops.object.light_add(type=kind, location=location, rotation=rotation)
    light = bpy.context.active_object
    light.name = name
    if energy is not None:
        light.data.energy = energy
    if color is not None:
        light.data.color = color
    return light


def export(directory, name):
    common = dict(export_cameras=True, export_lights=True, export_animations=True, export_skins=True,
                  export_force_sampling=False, export_yup=True, export_apply=False, use_selection=False,
                  export_colors=True, export_texcoords=True, export_normals=True)
    bpy.ops.export_scene.gltf(filepath=os.path.join(directory, name + '.gltf'), export_format='GLTF_SEPARATE',
                              **common)
    bpy.ops.export_scene.gltf(filepath=os.path.join(directory, name + '.glb'), export_format='GLB', **common)


def add_textured_cube(location=(0, 0, 0), rotation=(0, 0, 0)):
    bpy.ops.mesh.primitive_cube_add(size=2, location=location, rotation=rotation)
    cube = bpy.context.active_object
    cube.name = 'TexturedCube'
    checker = make_image('checker', 8, lambda x, y: (0.9, 0.6, 0.1, 1) if (x + y) % 2 else (0.1, 0.3, 0.8, 1))
    cube.data.materials.append(textured_material('CheckerMaterial', checker, roughness=0.5))
    return cube


def scene_textured_cube(directory):
    clear_scene()
    add_textured_cube()
    export(directory, 'textured_cube')


def scene_hierarchy(directory):
    clear_scene()
    bpy.ops.object.empty_add(location=(1, 0, 0))
    parent = bpy.context.active_object
    parent.name = 'Parent'
    parent.rotation_euler = (0, 0, math.radians(30))

    bpy.ops.mesh.primitive_cube_add(size=1)
    child = bpy.context.active_object
    child.name = 'Child'
    child.parent = parent
    child.location = (2, 0, 1)
    child.rotation_euler = (math.radians(20), math.radians(-35), math.radians(50))
    child.scale = (1, 2, 0.5)
    child.data.materials.append(colour_material('Red', (0.8, 0.1, 0.1, 1), roughness=0.2, metallic=1.0))

    bpy.ops.mesh.primitive_ico_sphere_add(subdivisions=1, radius=0.5)
    grandchild = bpy.context.active_object
    grandchild.name = 'Grandchild'
    grandchild.parent = child
    grandchild.location = (0, 0, 1.5)
    grandchild.rotation_euler = (0, math.radians(90), 0)
    emissive = colour_material('Glow', (0.2, 0.8, 0.2, 1), roughness=0.8)
    emissive.node_tree.nodes['Principled BSDF'].inputs['Emission'].default_value = (0.5, 0.4, 0.1, 1)
    grandchild.data.materials.append(emissive)

    add_camera('Camera', (0, -8, 3), 75, 40, 0.3, 250)
    add_light('SUN', 'Sun', (0, 0, 10), (math.radians(40), math.radians(10), 0), energy=0.8, color=(1.0, 0.95, 0.9))
    add_light('POINT', 'Lamp', (-2, 1, 3), energy=100, color=(1.0, 0.5, 0.25))

    bpy.ops.object.light_add(type='SPOT', location=(3, -3, 4), rotation=(math.radians(45), 0, math.radians(45)))
    spot = bpy.context.active_object
    spot.name = 'Spot'
    spot.data.energy = 200
    spot.data.spot_size = math.radians(60)
    spot.data.spot_blend = 0.3
    export(directory, 'hierarchy')


def add_rig(location=(0, 0, 0)):
    """The two-bone rig with its skinned bar and the Bend action."""
    bpy.ops.object.armature_add(location=location)
    rig = bpy.context.active_object
    rig.name = 'Rig'
    bpy.ops.object.mode_set(mode='EDIT')
    bones = rig.data.edit_bones
    root = bones[0]
    root.name = 'Root'
    root.head = (0, 0, 0)
    root.tail = (0, 0, 1)
    tip = bones.new('Tip')
    tip.head = (0, 0, 1)
    tip.tail = (0, 0, 2)
    tip.parent = root
    tip.use_connect = True
    bpy.ops.object.mode_set(mode='OBJECT')

    # A bar of four hexagonal rings along the bones, each vertex weighted by its height.
    rings, sides = 4, 6
    verts = [(0.2 * math.cos(2 * math.pi * k / sides), 0.2 * math.sin(2 * math.pi * k / sides), 2 * r / (rings - 1))
             for r in range(rings) for k in range(sides)]
    faces = [(r * sides + k, r * sides + (k + 1) % sides, (r + 1) * sides + (k + 1) % sides, (r + 1) * sides + k)
             for r in range(rings - 1) for k in range(sides)]
    mesh = bpy.data.meshes.new('Bar')
    mesh.from_pydata(verts, [], faces)
    mesh.update()
    bar = bpy.data.objects.new('Bar', mesh)
    bpy.context.collection.objects.link(bar)
    bar.data.materials.append(colour_material('Bone', (0.9, 0.85, 0.7, 1)))
    root_group = bar.vertex_groups.new(name='Root')
    tip_group = bar.vertex_groups.new(name='Tip')
    for vertex in bar.data.vertices:
        z = vertex.co.z
        tip_weight = min(1.0, max(0.0, z - 0.5))
        if tip_weight < 1.0:
            root_group.add([vertex.index], 1.0 - tip_weight, 'REPLACE')
        if tip_weight > 0.0:
            tip_group.add([vertex.index], tip_weight, 'REPLACE')
    bar.parent = rig
    modifier = bar.modifiers.new('Armature', 'ARMATURE')
    modifier.object = rig

    pose_tip = rig.pose.bones['Tip']
    pose_tip.rotation_mode = 'QUATERNION'
    for frame, angle in ((1, 0), (13, 60), (25, -30)):
        pose_tip.rotation_quaternion = (math.cos(math.radians(angle) / 2), math.sin(math.radians(angle) / 2), 0, 0)
        pose_tip.keyframe_insert('rotation_quaternion', frame=frame)
    rig.animation_data.action.name = 'Bend'
    return rig


def scene_armature(directory):
    clear_scene()
    add_rig()
    box = add_object(bpy.ops.mesh.primitive_cube_add, 'Mover', colour_material('Blue', (0.1, 0.2, 0.9, 1)),
                     size=0.5, location=(2, 0, 0))
    for frame, x, s in ((1, 2, 1), (13, 3, 2), (25, 2.5, 1.5)):
        box.location = (x, 0, frame / 25)
        box.scale = (s, s, s)
        box.keyframe_insert('location', frame=frame)
        box.keyframe_insert('scale', frame=frame)
    for curve in box.animation_data.action.fcurves:
        for key in curve.keyframe_points:
            key.interpolation = 'CONSTANT' if curve.data_path == 'scale' else 'LINEAR'
    box.animation_data.action.name = 'Move'
    export(directory, 'armature')


def add_masked_plane(location=(0, 0, 0), rotation=(0, 0, 0)):
    holes = make_image('holes', 8, lambda x, y: (0.2, 0.7, 0.3, 0.0 if (x // 2 + y // 2) % 2 else 1.0))
    bpy.ops.mesh.primitive_plane_add(size=2, location=location, rotation=rotation)
    plane = bpy.context.active_object
    plane.name = 'MaskedPlane'
    masked = textured_material('Masked', holes)
    texture = [n for n in masked.node_tree.nodes if n.type == 'TEX_IMAGE'][0]
    masked.node_tree.links.new(texture.outputs['Alpha'], masked.node_tree.nodes['Principled BSDF'].inputs['Alpha'])
    masked.blend_method = 'CLIP'
    masked.alpha_threshold = 0.5
    masked.use_backface_culling = False
    plane.data.materials.append(masked)
    return plane


def scene_alpha_plane(directory):
    clear_scene()
    add_masked_plane()

    blended = colour_material('Glass', (0.6, 0.8, 1.0, 1))
    blended.node_tree.nodes['Principled BSDF'].inputs['Alpha'].default_value = 0.5
    blended.blend_method = 'BLEND'
    blended.use_backface_culling = True
    add_object(bpy.ops.mesh.primitive_plane_add, 'GlassPlane', blended, size=2, location=(0, 0, 1))
    export(directory, 'alpha_plane')


def scene_showcase(directory):
    """The sample game's scene: the pieces above on a ground, lit, with a camera and both actions."""
    clear_scene()
    scene = bpy.context.scene
    scene.frame_end = 49
    add_object(bpy.ops.mesh.primitive_plane_add, 'Ground', colour_material('GroundMaterial', (0.35, 0.4, 0.3, 1), roughness=0.9),
               size=12, location=(0, 0, 0))
    add_textured_cube(location=(-2.5, 1, 1), rotation=(0, 0, math.radians(30)))
    add_masked_plane(location=(0, 3, 1), rotation=(math.radians(90), 0, 0))
    add_rig(location=(0.5, 0, 0))

    ball = add_object(bpy.ops.mesh.primitive_uv_sphere_add, 'Ball',
                      colour_material('Gold', (1.0, 0.75, 0.3, 1), roughness=0.3, metallic=1.0),
                      segments=16, ring_count=8, radius=0.5, location=(2.5, -1, 0.5))
    for frame, y, z in ((1, -1, 0.5), (25, 1, 1.5), (49, -1, 0.5)):
        ball.location = (2.5, y, z)
        ball.keyframe_insert('location', frame=frame)
    for curve in ball.animation_data.action.fcurves:
        for key in curve.keyframe_points:
            key.interpolation = 'LINEAR'
    ball.animation_data.action.name = 'Bounce'

    add_camera('ShowcaseCamera', (0, -9, 4.5), 68, 45, 0.25, 100)
    # Strength pi lights a white surface facing the sun to full colour, in Blender as in the engine.
    add_light('SUN', 'Sun', (0, 0, 10), (math.radians(35), math.radians(20), 0), energy=math.pi)
    add_light('POINT', 'Lamp', (-1.5, -2, 2.5), energy=400, color=(1.0, 0.8, 0.6))
    export(directory, 'showcase')


def main():
    directory = out_dir()
    scene_textured_cube(directory)
    scene_hierarchy(directory)
    scene_armature(directory)
    scene_alpha_plane(directory)
    scene_showcase(directory)


main()
