# The one version number, set by project(): the modules' version resources,
# qorpanel --version, the release's name and the Linux package all take it
# from the header written here.
set(QOR_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${QOR_GENERATED_DIR}/qor_version.h CONTENT
"// Generated from the project version in CMakeLists.txt; do not edit.
#pragma once
#define QOR_VERSION_MAJOR ${PROJECT_VERSION_MAJOR}
#define QOR_VERSION_MINOR ${PROJECT_VERSION_MINOR}
#define QOR_VERSION_PATCH ${PROJECT_VERSION_PATCH}
#define QOR_VERSION_TEXT \"${PROJECT_VERSION}\"
")
