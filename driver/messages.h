#ifndef KORVEX_DRIVER_MESSAGES_H_
#define KORVEX_DRIVER_MESSAGES_H_

// The request, response, report and validation-table messages.
#include "config/compile_report.pb.h"
#include "config/compile_request.pb.h"
#include "config/compile_response.pb.h"
#include "config/validation_config.pb.h"

#endif  // KORVEX_DRIVER_MESSAGES_H_
