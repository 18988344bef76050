#pragma once

#include "link/linkfailure.h"

#include <QMetaType>
#include <QString>

// How an operation ended, as a value: the kind for the program, the detail
// for the sentence. Wording (wording.h) turns it into the window's words; the
// command line maps it to its exit codes.
struct Outcome
{
    enum class Kind {
        Done,
        LinkFailed,      // `link` says why
        SettingsProblem, // `detail`: the sentence naming the setting and the file
        SettingRefused,  // `detail`: the set line, without CR LF, refused at every try
        NotKept,         // a save's read-back differs: `key`, `read` (null: missing), `written`
        StoreFailed,     // `detail`: one line naming the store
        NotAllowed,      // the access mode may not do this
        Invalid,         // `detail`: the input refused, one sentence
        Cancelled,       // the user (or a signal) ended it
    };

    Kind kind = Kind::Done;
    LinkFailure link = LinkFailure::None;
    PortProblem port; // link OpenFailed: what kept the port from opening
    QString detail;
    QString key;
    QString read;
    QString written;

    bool ok() const { return kind == Kind::Done; }

    static Outcome done() { return Outcome(); }
    static Outcome of(Kind kind, const QString &detail = QString())
    {
        Outcome outcome;
        outcome.kind = kind;
        outcome.detail = detail;
        return outcome;
    }
    static Outcome linkFailed(LinkFailure failure)
    {
        Outcome outcome;
        outcome.kind = Kind::LinkFailed;
        outcome.link = failure;
        return outcome;
    }
};

Q_DECLARE_METATYPE(Outcome)
