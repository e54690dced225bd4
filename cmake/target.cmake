# Which of the three builds this is: win32 (the shipped .gau), i386 (32-bit
# Linux .so) or native (x86_64 .so, the preview tool).
if(WIN32)
  set(QOR_TARGET win32)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QOR_TARGET i386)
else()
  set(QOR_TARGET native)
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # Plain IEEE double arithmetic, never x87 extended precision. Added here, not
  # through CMAKE_CXX_FLAGS, so a command-line flag cannot silently drop it.
  add_compile_options(-msse2 -mfpmath=sse)
endif()
