#pragma once
// One request as the listener hands it to a page: decoded, bounded, and
// without anything the page has to parse itself.

#include <QByteArray>
#include <QHostAddress>
#include <QMultiMap>

struct HttpRequest {
    QByteArray method;                       // "GET", "HEAD", "POST"
    QByteArray path;                         // "/confirm", without the query
    QMultiMap<QByteArray, QByteArray> query; // decoded query parameters
    QMultiMap<QByteArray, QByteArray> form; // decoded application/x-www-form-urlencoded body (POST)
    QHostAddress peer;
};
