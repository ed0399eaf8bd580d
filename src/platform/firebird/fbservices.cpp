#include "platform/firebird/fbservices.h"
