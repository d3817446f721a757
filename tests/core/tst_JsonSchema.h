#pragma once

#include <QObject>

class TestJsonSchema : public QObject
{
    Q_OBJECT

private slots:
    void violations_data();
    void violations();
    void violationFields();
    void equality_data();
    void equality();
    void formats_data();
    void formats();
    void regexSemantics_data();
    void regexSemantics();
    void references_data();
    void references();
    void remoteDocuments();
    void compileErrors_data();
    void compileErrors();
    void unusedDefinitionsAreNotCompiled();
    void idOfTheRootSchema();
    void reusableAcrossThreads();
    void hostileDeepSchema_data();
    void hostileDeepSchema();
    void deepButAllowedSchema();
    void hostileDeepInstance();
    void hostileRefCycles_data();
    void hostileRefCycles();
    void hostileRegex();
    void hostileBranching();
    void largeInstances();
    void dialectChoice_data();
    void dialectChoice();
    void dialectSemantics_data();
    void dialectSemantics();
    void violations2020_data();
    void violations2020();
    void referencesStayInTheDocument();
    void hostile2020_data();
    void hostile2020();
};
