#pragma once

// The reactive state library: observable values and collections, computed values,
// actions, reactions, and their spy hook. See each header for its rules.

#include "lib/rx/action.h"
#include "lib/rx/collections.h"
#include "lib/rx/computed.h"
#include "lib/rx/core.h"
#include "lib/rx/observable.h"
#include "lib/rx/reaction.h"
