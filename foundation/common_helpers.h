#pragma once

// Everything the log writer and the common helpers offer, in one include.
#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/server_conf.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
