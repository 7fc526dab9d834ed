# What the library and its platform layer link, as data: the build, the installed CMake package
# and doriz.pc all read these lists. Each pkg-config entry is PREFIX=MODULE[,MODULE...], found
# as the imported target PkgConfig::PREFIX.
set(DORIZ_PKG_CONFIG_DEPENDENCIES
    SDL2=sdl2
    # The SDL host asks the X server what SDL does not tell (a window manager, direct rendering).
    X11=x11
    FREETYPE=freetype2
    FONTCONFIG=fontconfig
    MPG123=libmpg123
    FLUIDSYNTH=fluidsynth
    PNG=libpng
    ZLIB=zlib
    OGG=ogg
    VORBIS=vorbisfile,vorbis
    THEORA=theoradec,theora)
# libjpeg (libjpeg-turbo on Debian) has no pkg-config module everywhere: CMake's JPEG module
# finds it, and doriz.pc names it with -ljpeg.
set(DORIZ_LINK_TARGETS JPEG::JPEG Threads::Threads ${CMAKE_DL_LIBS})
