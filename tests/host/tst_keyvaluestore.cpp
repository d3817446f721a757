/*
 * Runs the store against real files in temporary folders and judges it by what ends up on disk.
 * The cases arrange a folder, sometimes with a file already in it, create a store on it, and then
 * compare its answers with the bytes, inode or permission bits of storage.json and the files
 * beside it. One case breaks the disk under an open store and repairs it again, so its steps
 * depend on their order. The helpers before the class read the disk directly and do not go through
 * the store.
 */
#include "host/KeyValueStore.h"

#include "FailingSaveFile.h"
#include "TestSupport.h"

#include <QtTest>

#include <sys/stat.h>

using namespace corvanta;

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file, so compare the
// result with content that is not empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // QVERIFY leaves only this helper when it fails; the calling test is marked as failed but runs
    // on. The bytes reach the disk when f is destroyed at the end of the function.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Tells a replaced file from an untouched one: a save that swaps in a new file changes the inode
// number even if name and content stay the same. 0 means stat failed.
ino_t inode(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Owner, group and other bits (the "user" bits repeat the owner's for the owner).
QFile::Permissions mode(const QString &path) { return QFile::permissions(path) & QFile::Permissions(0x7077); }

} // namespace

class TestKeyValueStore : public QObject
{
    Q_OBJECT
private slots:
    // Whatever breaks the disk under a running app, the value stays in memory, the file keeps
    // its last good content, the reason is told, and writing works again once the disk does.
    void failedWritesKeepTheFileAndSayWhy_data()
    {
        QTest::addColumn<QString>("breakage");
        QTest::newRow("folder replaced by a file") << "folder-is-file";
        QTest::newRow("file replaced by a folder") << "file-is-folder";
        QTest::newRow("disk full") << "disk-full";
    }
    void failedWritesKeepTheFileAndSayWhy()
    {
        QFETCH(QString, breakage);
        QTemporaryDir root;
        const QString folder = root.path() + "/data";
        host::KeyValueStore store(folder);
        // The store has to be open and hold one good save before the breakage, otherwise there is
        // no last good content to compare with.
        QVERIFY(store.isOpen());
        QVERIFY(store.set("k", "first"));
        const QByteArray good = readAll(store.filePath());

        if (breakage == "folder-is-file") {
            // Moving the folder instead of deleting it keeps the saved file, so the repair step
            // can put it back under the old name.
            QVERIFY(QDir().rename(folder, root.path() + "/moved"));
            writeFile(folder, "not a folder");
        } else if (breakage == "file-is-folder") {
            QVERIFY(QFile::remove(store.filePath()));
            // The path of storage.json itself becomes a folder, and "inside" makes it a non-empty
            // one, which a rename of a finished file cannot replace.
            QVERIFY(QDir().mkpath(store.filePath() + "/inside"));
        } else {
            // The real disk stays healthy here; the failure comes from the save files that this
            // factory hands out, until an empty factory is set further down.
            store.setSaveFileFactory(test::failingSaveFiles(16));
        }

        // The expected warning must be announced before the call that prints it. The test also
        // fails if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^storage: cannot write "));
        QVERIFY(!store.set("k", "second"));
        QVERIFY2(store.lastError().startsWith("cannot write " + store.filePath() + ": "), qPrintable(store.lastError()));
        // Longer than the prefix alone, so a reason really follows the colon.
        QVERIFY(store.lastError().size() > QString("cannot write " + store.filePath() + ": ").size());
        if (breakage == "disk-full") {
            QVERIFY(store.lastError().endsWith("No space left on device"));
            QCOMPARE(readAll(store.filePath()), good); // never a truncated file
        }
        // set() returned false, yet the new value is what get() gives: memory runs ahead of the
        // file until a later save succeeds.
        QCOMPARE(store.get("k"), std::optional<QString>("second"));

        if (breakage == "folder-is-file") {
            // The placeholder file has to go first, because QDir::rename does not overwrite an
            // existing destination.
            QVERIFY(QFile::remove(folder));
            QVERIFY(QDir().rename(root.path() + "/moved", folder));
        } else if (breakage == "file-is-folder") {
            QVERIFY(QDir(store.filePath()).removeRecursively());
        } else {
            store.setSaveFileFactory({});
        }
        // Only "other" is set here, but the save carries the whole content. That is how "second",
        // which failed to reach the disk earlier, is found by the fresh store that reads the
        // folder again.
        QVERIFY(store.set("other", "x"));
        QVERIFY(store.lastError().isEmpty());
        host::KeyValueStore reread(folder);
        QCOMPARE(reread.get("k"), std::optional<QString>("second"));
        QCOMPARE(reread.get("other"), std::optional<QString>("x"));
    }

    void membersThatAreNotTextSurviveAndUnchangedValuesAreNotRewritten()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("storage.json"), R"({"a": "text", "obj": {"x": 1}, "n": 5})");
        host::KeyValueStore store(dir.path());
        QVERIFY(store.contains("obj"));
        // The key exists but its value is an object, so contains() says yes while get() has no
        // text to return.
        QVERIFY(!store.get("obj"));
        QVERIFY(store.set("a", "new"));
        const auto saved = parseJson(readAll(store.filePath()).toStdString());
        QVERIFY(saved);
        QCOMPARE((*saved)["obj"], Json({{"x", 1}}));
        QCOMPARE((*saved)["n"], Json(5));
        QCOMPARE((*saved)["a"], Json("new"));

        const ino_t before = inode(store.filePath());
        QVERIFY(store.set("a", "new"));
        QCOMPARE(inode(store.filePath()), before); // same bytes: nothing written
        QVERIFY(store.set("a", "newer"));
        // A real change puts a new file in place of the old one, so the number must differ. This
        // also shows that the equal inode above came from skipping the write and not from writing
        // in place.
        QVERIFY(inode(store.filePath()) != before);
    }

    void startTidiesUpAndKeepsFilesPrivate()
    {
        QTemporaryDir root;
        const QString folder = root.path() + "/data";
        QVERIFY(QDir().mkpath(folder));
        // 0x7755 gives the owner full access and lets group and others read and enter. The store
        // must narrow this to the owner alone, which mode() shows after masking out the repeated
        // user digit: 0x7700 becomes 0x7000.
        QFile::setPermissions(folder, QFile::Permissions(0x7755));
        const QString target = folder + "/storage.json";

        // Where the file system cannot make unnamed temporary files, QSaveFile writes
        // "storage.json.XXXXXX" beside the target; an interrupted save leaves it behind.
        const QString leftover = "storage.json.Ab12Cd";
        writeFile(folder + "/" + leftover, "partial");
        // This name also starts with "storage.json." but must survive, so the tidying may not
        // delete by that prefix alone.
        writeFile(folder + "/storage.json.bak", "the user's own copy");
        writeFile(target, "{ damaged");

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("was damaged; kept as"));
        host::KeyValueStore store(folder);
        QVERIFY(store.isOpen());
        QVERIFY(!QFile::exists(folder + "/" + leftover));
        QVERIFY(QFile::exists(folder + "/storage.json.bak"));
        QCOMPARE(mode(folder), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The damaged file is moved under a new name with its bytes unchanged, so exactly one such
        // file may exist after the start.
        const QStringList aside = QDir(folder).entryList({"storage.unloadable-*"});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(folder + "/" + aside.first()), QByteArray("{ damaged"));
        const QFile::Permissions privateFile = QFile::ReadOwner | QFile::WriteOwner;
        QCOMPARE(mode(folder + "/" + aside.first()), privateFile);

        QVERIFY(store.set("k", "v"));
        QCOMPARE(mode(store.filePath()), privateFile);
        // keepAside() returns the path of a file holding the bare text of the value: the single
        // byte v, without JSON quotes.
        const QString kept = store.keepAside("k");
        QVERIFY(!kept.isEmpty());
        QCOMPARE(mode(kept), privateFile);
        QCOMPARE(readAll(kept), QByteArray("v"));
    }
};

QTEST_GUILESS_MAIN(TestKeyValueStore)
#include "tst_keyvaluestore.moc"
