// The engine's class interface: include this one header to get all of it.
#ifndef QV_H
#define QV_H

#include "qv/array.h"
#include "qv/bytes.h"
#include "qv/custom.h"
#include "qv/lock.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/storage.h"
#include "qv/stream.h"
#include "qv/strategy.h"
#include "qv/string.h"
#include "qv/view.h"

#endif
