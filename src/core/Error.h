#pragma once

#include <stdexcept>
#include <string>

#include <QString>

namespace corvanta {

// Base of every failure that reaches the user. what() is the message shown verbatim.
class Error : public std::runtime_error
{
public:
    explicit Error(const std::string &message) : std::runtime_error(message) { }
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) { }
    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace corvanta
