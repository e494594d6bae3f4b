#include "platform_amqp/connection.hpp"
