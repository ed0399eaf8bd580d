#include "platform/firebird/fbdataset.h"
