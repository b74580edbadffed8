// What the sound server knows the program by: once the program's sound layer
// has connected, the server is asked (through its own client list, as a
// volume mixer asks it) which clients this process has and what they are
// called. Mixers show that name beside the program's streams.
#include <pulse/pulseaudio.h>

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <gtest/gtest.h>
#include <unistd.h>

#include "components/audio/SoundDevice.h"
#include "platform/ProductName.h"

namespace {

struct Client {
    uint32_t index = PA_INVALID_INDEX;
    QString name;            // the client's name as the server lists it
    QString applicationName; // application.name
    QString processId;       // application.process.id
};

// A connection of the test's own, with its own main loop: each wait is
// bounded and ends as soon as the server has answered.
class ServerQuery {
public:
    ServerQuery()
    {
        m_loop = pa_mainloop_new();
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "kelvane test: client list");
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        m_ready = runUntil([&] {
            const pa_context_state_t s = pa_context_get_state(m_context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        }) && pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }
    ~ServerQuery()
    {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_mainloop_free(m_loop);
    }
    bool ready() const { return m_ready; }
    uint32_t ownIndex() const { return pa_context_get_index(m_context); }

    // The server's clients; false when it gave no full list in time.
    bool clients(QList<Client>* out)
    {
        struct Listing {
            QList<Client>* out;
            bool done = false;
            bool failed = false;
        } listing{out};
        out->clear();
        pa_operation* op = pa_context_get_client_info_list(
            m_context,
            [](pa_context*, const pa_client_info* i, int eol, void* u) {
                auto* l = static_cast<Listing*>(u);
                if (eol) {
                    l->failed = eol < 0;
                    l->done = true;
                    return;
                }
                Client c;
                c.index = i->index;
                c.name = QString::fromUtf8(i->name);
                if (const char* v = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_NAME))
                    c.applicationName = QString::fromUtf8(v);
                if (const char* v = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID))
                    c.processId = QString::fromUtf8(v);
                l->out->append(c);
            },
            &listing);
        if (!op)
            return false;
        const bool answered = runUntil([&] { return listing.done; });
        pa_operation_unref(op);
        return answered && !listing.failed;
    }

private:
    template <class Pred>
    bool runUntil(Pred done)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > 10000)
                return false;
            // Each pass waits at most 100 ms for the server's next message.
            if (pa_mainloop_prepare(m_loop, 100000) < 0 || pa_mainloop_poll(m_loop) < 0
                || pa_mainloop_dispatch(m_loop) < 0)
                return false;
        }
        return true;
    }

    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_ready = false;
};

// The program's connection carries the product's name: the server lists one
// client of this process besides the test's own, named as the product.
TEST(SoundClientName, TheServerKnowsTheProgramByTheProductName)
{
    QList<kvsound::Device> outputs;
    QString error;
    ASSERT_TRUE(kvsound::listOutputs(&outputs, &error)) << error.toStdString();

    ServerQuery server;
    ASSERT_TRUE(server.ready()) << "the test's own connection to the sound server failed";
    QList<Client> clients;
    ASSERT_TRUE(server.clients(&clients));
    const QString pid = QString::number(::getpid());
    QList<Client> ours;
    QStringList seen;
    for (const Client& c : clients) {
        seen << QStringLiteral("%1 (pid %2)").arg(c.applicationName, c.processId);
        if (c.processId == pid && c.index != server.ownIndex())
            ours << c;
    }
    ASSERT_EQ(ours.size(), 1) << "the clients the server lists: " << seen.join(", ").toStdString();
    EXPECT_EQ(ours[0].applicationName.toStdString(), platform::kProductName);
    EXPECT_EQ(ours[0].name.toStdString(), platform::kProductName);
}

} // namespace
