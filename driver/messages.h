#ifndef KORVEX_DRIVER_MESSAGES_H_
#define KORVEX_DRIVER_MESSAGES_H_

// The request, response, report and validation-table messages.
#include "driver/driver_messages.pb.h"

#endif  // KORVEX_DRIVER_MESSAGES_H_
