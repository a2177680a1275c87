# Every third-party library the engine uses comes from a Debian package; see tools/deps.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SDL2 CONFIG REQUIRED)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
pkg_check_modules(LIBMD REQUIRED IMPORTED_TARGET libmd)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
# Single precision, as Debian builds it; the double build (bullet-float64) must never be mixed in.
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
# Tests and benchmarks encode the sounds they play.
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
find_package(EXPAT REQUIRED)
find_package(ZLIB REQUIRED)
# The shader compile layer: Cg-style sources through glslang's HLSL front end to SPIR-V, then
# SPIRV-Cross to GLSL.
find_package(glslang CONFIG REQUIRED)
# The SPIR-V optimiser between the two (Debian's spirv-tools, which glslang-dev depends on).
find_package(SPIRV-Tools-opt CONFIG REQUIRED)
find_package(spirv_cross_c_shared CONFIG REQUIRED)
