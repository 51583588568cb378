// SPDX-License-Identifier: MIT
#pragma once
// The settings workflow's vocabulary: the business methods' names, record states, rights bits,
// the operations of the row rule, the refusal texts the server answers and the client shows, the
// workflow parameter and the window message that chooses an account set. Server, client and
// tests read them from here so that each is written once.

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace qz::workflow {

// ---------------------------------------------------------------------------------------------
// Business methods: the names client, server and qzbm call them by (import: see below)

inline const QString ListMethod = QStringLiteral("TAJZSZ_List");     // settings of account sets
inline const QString ItemMethod = QStringLiteral("TAJZSZ_Item");     // one setting, to view or edit
inline const QString AddMethod = QStringLiteral("TAJZSZ_Add");       // add a setting
inline const QString EditMethod = QStringLiteral("TAJZSZ_Edit");     // change a setting
inline const QString DelMethod = QStringLiteral("TAJZSZ_Del");       // delete settings
inline const QString VerifyMethod = QStringLiteral("TAJZSZ_Verify"); // verify a pending change
inline const QString UndoMethod = QStringLiteral("TAJZSZ_Undo");     // withdraw one's pending changes
inline const QString RejectMethod = QStringLiteral("TAJZSZ_Reject"); // send a pending change back
inline const QString PendingListMethod = QStringLiteral("TAJZSZ_PendingList");   // what the user may verify
inline const QString HistoryMethod = QStringLiteral("TAJZSZ_History");           // the change history
inline const QString RejectedListMethod = QStringLiteral("TAJZSZ_RejectedList"); // changes sent back
inline const QString RejectedDismissMethod = QStringLiteral("TAJZSZ_RejectedDismiss"); // "知道了"

// The host's lookups the settings window and the shell read.
inline const QString FundTypeMethod = QStringLiteral("TASZ_JJTZLX");      // an account set's fund type
inline const QString AgentListMethod = QStringLiteral("TASZ_GetXssList"); // the sales agents
inline const QString GradedFundListMethod = QStringLiteral("TASZ_GetFjjjdmList"); // the structured funds
inline const QString BookListMethod = QStringLiteral("GetGLZT_MOM_List");         // the account sets
inline const QString SysParamMethod = QStringLiteral("Get_Account_SysParam");     // a system parameter
inline const QString UserListMethod = QStringLiteral("Get_User_List");            // the users
inline const QString UserBookListMethod = QStringLiteral("GetUserBookList");      // the user's account sets
inline const QString FormRightsMethod = QStringLiteral("Get_Form_Grant");         // rights on a window
inline const QString DatabaseDateMethod = QStringLiteral("Get_Database_Date");    // the database's date

// ---------------------------------------------------------------------------------------------
// Record states (the column `state` of tajzsz and the history's states before and after)

enum RecordState : int {
    StateUnverified = 0, // pending, kept from older data
    StateVerified = 1,
    StateNew = 2,      // pending creation
    StateModified = 3, // pending modification, stored beside the verified row
    StateDeleted = 4,  // pending deletion
    StateVoid = 5,     // settled, no longer in force
};

// A pending row waits for a verifier; a key has at most one pending and one settled row.
constexpr bool isPending(int state)
{
    return state == StateUnverified || state == StateNew || state == StateModified || state == StateDeleted;
}

constexpr bool isSettled(int state)
{
    return state == StateVerified || state == StateVoid;
}

// Every state, in code order.
constexpr RecordState AllStates[] = {StateUnverified, StateVerified, StateNew,
                                     StateModified,   StateDeleted,  StateVoid};

// The name lists show for a state; an unknown code shows as its number.
inline QString stateName(int state)
{
    switch (state) {
    case StateUnverified: return QStringLiteral("未复核");
    case StateVerified: return QStringLiteral("复核");
    case StateNew: return QStringLiteral("新增");
    case StateModified: return QStringLiteral("修改");
    case StateDeleted: return QStringLiteral("删除");
    case StateVoid: return QStringLiteral("作废");
    }
    return QString::number(state);
}

// The list shows rows not (or no longer) simply verified in the pending colour.
constexpr bool isShownPending(int state)
{
    return isPending(state) || state == StateVoid;
}

// ---------------------------------------------------------------------------------------------
// Rights: one mask per user and account set, and one per user and window function, same bits

enum Right : uint32_t {
    RightMaintain = 1, // add, edit, withdraw
    RightDelete = 2,
    RightVerify = 4, // verify, send back
    RightAudit = 8,  // read the audit trail (安全审计); allows no change of any setting
};

// Every bit a grant may hold.
constexpr uint32_t AllRights = RightMaintain | RightDelete | RightVerify | RightAudit;

// Asked for as the bit 0: any right at all.
constexpr uint32_t AnyRight = 0;

constexpr bool hasRight(uint32_t mask, uint32_t right)
{
    return right == AnyRight ? mask != 0 : (mask & right) != 0;
}

// ---------------------------------------------------------------------------------------------
// The workflow parameter and its values

inline const QString WorkflowParam = QStringLiteral("JCSZ_TAJZSZSFFH");
// Read as this when unset or not a number.
inline const QString WorkflowParamDefault = QStringLiteral("1");

enum WorkflowSetting : int {
    WorkflowOn = 1,
    WorkflowOnOthersVerify = 2, // on, and the last modifier may not verify or send back
    WorkflowOff = 3,
};

constexpr bool isWorkflowOn(int setting)
{
    return setting != WorkflowOff;
}

// The settings window's function code (its window right).
inline const QString FunctionCode = QStringLiteral("TAJZSZ");

// The agent code of a setting that holds for every agent, and the name lists show for it.
inline const QString GeneralAgent = QStringLiteral("ALL");
inline const QString GeneralAgentName = QStringLiteral("<通用配置>");

// ---------------------------------------------------------------------------------------------
// The operations of the row rule (which rows an action may take)

enum class Operation { Edit, Delete, Verify, Undo };

// The text the list frames ask with ("edit", "delete", "verify", "undo"; any case).
inline std::optional<Operation> operationFromText(QStringView text)
{
    if (text.compare(QLatin1StringView("edit"), Qt::CaseInsensitive) == 0)
        return Operation::Edit;
    if (text.compare(QLatin1StringView("delete"), Qt::CaseInsensitive) == 0)
        return Operation::Delete;
    if (text.compare(QLatin1StringView("verify"), Qt::CaseInsensitive) == 0)
        return Operation::Verify;
    if (text.compare(QLatin1StringView("undo"), Qt::CaseInsensitive) == 0)
        return Operation::Undo;
    return std::nullopt;
}

constexpr QLatin1StringView operationText(Operation op)
{
    switch (op) {
    case Operation::Edit: return QLatin1StringView("edit");
    case Operation::Delete: return QLatin1StringView("delete");
    case Operation::Verify: return QLatin1StringView("verify");
    case Operation::Undo: return QLatin1StringView("undo");
    }
    return QLatin1StringView();
}

// A send-back's reason: 1 to this many characters once trimmed.
constexpr int MaxReasonLength = 200;

// ---------------------------------------------------------------------------------------------
// Import and copy: many settings made or changed as pending changes in one call

// The method, its parameter "<param Verify=.. DryRun=.. Source=.. Name=..>" with one <Row> per
// setting (FundID, JJDM, JGID, YWLX, DYJJ, JZTS, vc_jzrqlx; ItemID and Version where it
// modifies; Line: the row's place in the file). DryRun="1" answers each row's verdict and
// stores nothing; DryRun="0" stores every row or none.
inline const QString ImportMethod = QStringLiteral("TAJZSZ_Import");
// Most rows one call takes, and the longest name of its source (a file's name).
constexpr int MaxImportRows = 10000;
constexpr int MaxImportNameLength = 100;

// What a row will do (the dry run's L_ACTION).
enum ImportAction : int {
    ImportRefused = 0,
    ImportNew = 1,
    ImportModify = 2,
    ImportUnchanged = 3,
};

inline QString importActionName(int action)
{
    switch (action) {
    case ImportNew: return QStringLiteral("新增");
    case ImportModify: return QStringLiteral("修改");
    case ImportUnchanged: return QStringLiteral("无变化");
    }
    return QStringLiteral("拒绝");
}

// Where a batch came from (Source), and how its history rows and the pending list name it.
inline const QString ImportSourceFile = QStringLiteral("import");
inline const QString ImportSourceCopy = QStringLiteral("copy");
inline const QString ImportFilePrefix = QStringLiteral("导入：");
inline const QString ImportCopyPrefix = QStringLiteral("复制：");

// ---------------------------------------------------------------------------------------------
// The window message that chooses an account set in the settings window

constexpr int SetBookMessage = 1594;
constexpr int SetBookWParam = 9999; // LParam: the account-set number

// ---------------------------------------------------------------------------------------------
// Refusal texts. Those with %1 (%2) are formats the server fills in.

namespace text {

// Versions and states
inline const QString WorkflowChanged = QStringLiteral("复核设置已改变，请重新打开窗口");
inline const QString PendingChanged = QStringLiteral("待复核记录已被修改，请刷新后重新复核");
inline const QString Stale = QStringLiteral("记录已被他人修改，请刷新后重试");
inline const QString NotFound = QStringLiteral("记录不存在，可能已被他人删除，请刷新后重试");
inline const QString NotPending = QStringLiteral("该记录没有待复核的变更");
inline const QString OwnChangeVerify = QStringLiteral("注意：当前操作员修改的部分不能复核");
inline const QString OwnChangeReject = QStringLiteral("注意：当前操作员修改的部分不能退回，请撤回");
inline const QString NotYourReject = QStringLiteral("该退回记录不属于当前用户");
inline const QString OnlyModifierUndoes = QStringLiteral("只有最后修改该记录的操作员才能撤回");
inline const QString PendingChangeWhileOff = QStringLiteral("该记录尚有待复核的变更，请先开启复核流程处理后再修改");
inline const QString VoidNoEdit = QStringLiteral("作废的记录不能修改");
inline const QString VoidNoDelete = QStringLiteral("作废的记录不能删除");
inline const QString VoidNoUndo = QStringLiteral("作废的记录不能撤回");
inline const QString DeletedNoEdit = QStringLiteral("该记录已提交删除，待复核，不能修改");
inline const QString ModifiedNoDelete = QStringLiteral("该记录有待复核的修改，请先复核或撤回后再删除");
inline const QString VerifyWhileOff = QStringLiteral("复核流程未启用，不能复核");
inline const QString UndoWhileOff = QStringLiteral("复核流程未启用，不能撤回");
inline const QString RejectWhileOff = QStringLiteral("复核流程未启用，不能退回");

// Rights
inline const QString NoRightAtAll = QStringLiteral("您没有任何权限，请联系系统管理员");
inline const QString NoWindowRight = QStringLiteral("您没有TA结转设置窗口的权限");
inline const QString NoWindowRightFor = QStringLiteral("您没有TA结转设置窗口的%1权限"); // %1: the right's name
inline const QString NoBookRight = QStringLiteral("您没有账套%1的权限");
inline const QString NoBookRightFor = QStringLiteral("您没有账套%1的%2权限");
inline const QString RightMaintainName = QStringLiteral("维护");
inline const QString RightDeleteName = QStringLiteral("删除");
inline const QString RightVerifyName = QStringLiteral("复核");
inline const QString RightAuditName = QStringLiteral("审计");
inline const QString NoAuditRight = QStringLiteral("您没有安全审计的权限，请联系系统管理员");

// Values
inline const QString UnknownBook = QStringLiteral("账套%1不存在");
inline const QString FundRequired = QStringLiteral("请选择分级基金代码");
inline const QString FundOfOtherBook = QStringLiteral("分级基金代码%1不属于账套%2");
inline const QString AgentRequired = QStringLiteral("请选择销售商");
inline const QString UnknownAgent = QStringLiteral("销售商%1不存在");
inline const QString UnknownBusinessType = QStringLiteral("业务类型无效：%1");
inline const QString RedemptionIncomeBookType = QStringLiteral("业务类型“赎回收益”只适用于类型为5的账套");
inline const QString Duplicate = QStringLiteral("该账套已有相同分级基金代码、销售商和业务类型的设置");
inline const QString CorrespondingFundLength = QStringLiteral("对应基金最多6个字符");
inline const QString CorrespondingFundTooLong = CorrespondingFundLength + QStringLiteral("：%1");
// The days' range as the edit dialog says it; the server adds the value it was sent.
inline const QString DaysRange = QStringLiteral("结转天数必须是0到999之间的整数");
inline const QString DaysOutOfRange = DaysRange + QStringLiteral("：%1");
inline const QString DateTypeInvalid = QStringLiteral("结转日期类型必须是1、W或Z：%1");
inline const QString ReasonRequired = QStringLiteral("请填写退回原因");
inline const QString ReasonTooLong = QStringLiteral("退回原因最多%1个字符");

// Import and copy
inline const QString ImportPending = QStringLiteral("该设置已有待复核的变更，请先复核或撤回");
inline const QString ImportRepeated = QStringLiteral("与第%1行是同一设置（账套、分级基金代码、销售商、业务类型相同）");
inline const QString ImportTooMany = QStringLiteral("一次最多导入%1条记录");
inline const QString ImportNothing = QStringLiteral("没有可导入的记录");
inline const QString ImportRow = QStringLiteral("第%1行：%2");
inline const QString ImportNameTooLong = QStringLiteral("文件名最多%1个字符");

// History
inline const QString TooMuchHistory = QStringLiteral("所选期间的变更记录超过%1条，请缩短期间或减少账套后重试");
inline const QString PeriodReversed = QStringLiteral("开始日期不能晚于结束日期");

// Sessions and the database
inline const QString SessionEnded = QStringLiteral("会话已结束，请重新登录");
inline const QString DiskFull = QStringLiteral("磁盘空间不足，无法保存更改");
inline const QString DatabaseUnavailable = QStringLiteral("数据库暂时无法连接，请稍后重试");
inline const QString TooManyBooks = QStringLiteral("账套编号过多（最多%1个）");

} // namespace text

} // namespace qz::workflow
