#pragma once
// A PostgreSQL database of the test's own on the run's private cluster
// ($KESTRA_TEST_PG, started by scripts/pg-up.sh): created empty with a name
// no other test uses, dropped afterwards, so tests never see each other's
// data.

#include <QString>

class TestDatabase {
public:
    // False when no cluster is given; tests then skip with skipReason().
    static bool available();
    static const char* skipReason();

    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    bool isValid() const { return m_created; }
    QString error() const { return m_error; }
    // A libpq connection string for this database.
    QString url() const;

private:
    bool admin(const QByteArray& sql);
    QString m_name;
    QString m_error;
    bool m_created = false;
};
