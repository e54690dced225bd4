// Everything an art file needs: include this one header.
#pragma once

#include "paint/art_registry.h"
#include "paint/canvas.h"
#include "paint/indexed_bitmap.h"
#include "paint/paint_error.h"
#include "paint/parts.h"
#include "paint/quantise.h"
