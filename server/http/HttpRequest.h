#pragma once
// One request to the server's web listener, as a page handler sees it.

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
