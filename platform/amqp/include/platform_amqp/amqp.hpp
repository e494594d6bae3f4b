// The whole AMQP layer: connection, channels, consumers, URIs and errors.
#pragma once

#include "platform_amqp/channel.hpp"
#include "platform_amqp/connection.hpp"
#include "platform_amqp/consumer.hpp"
#include "platform_amqp/error.hpp"
#include "platform_amqp/field_table.hpp"
#include "platform_amqp/uri.hpp"
