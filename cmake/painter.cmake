# The bitmap painter runs at build time, so it is always a native program. A
# cross build builds its own copy as an external project.
if(NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/paint ${PROJECT_BINARY_DIR}/paint)
  set(QOR_PAINTER $<TARGET_FILE:qorpaint>)
  # Naming the executable's target also makes every painting depend on its file.
  set(QOR_PAINTER_DEPENDS qorpaint)
else()
  include(ExternalProject)
  set(painter_dir ${PROJECT_BINARY_DIR}/painter)
  ExternalProject_Add(qorpaint_native
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/paint
    BINARY_DIR ${painter_dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE= -G Ninja
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${painter_dir}/qorpaint
    USES_TERMINAL_BUILD ON)
  set(QOR_PAINTER ${painter_dir}/qorpaint)
  # The external project always rebuilds; the binary itself changes only when
  # the art does, and each painting depends on that file.
  set(QOR_PAINTER_DEPENDS qorpaint_native ${painter_dir}/qorpaint)
endif()
