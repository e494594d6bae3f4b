#include "quorbinet_common/rabbitmq.hpp"
