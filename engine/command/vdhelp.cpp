// HELP: the list of the commands, or the help block of one command.
//
// Every text is a constant printed line by line; the first character of each
// is the carriage-control blank, and an empty text is an empty line.  A
// block's first line is its syntax line: <...> marks a required argument,
// [...] an optional one.  Explanation lines under an option heading of SET or
// SHOw are indented by four blanks after the carriage-control column.
#include <span>
#include <string_view>

#include "command/command.h"
#include "platform/platform.h"
#include "state/vdtext.h"

namespace veldan {
namespace {

// Printed as a whole when the topic begins with an asterisk. This array and the blocks table
// further down are independent: a new command needs a line here and an entry there. END, RETURN,
// STAndard, STOP and TOPofpage have a help block but no line in this list, so HELP on them works
// although the list does not name them.
constexpr std::string_view clist[] = {
    "   ==>List of VELDAN Interactive commands:",
    " CLEar     Reset all parameter names and values undefined",
    " CONtour   Make contour map of the user function",
    " EXIT      Exit from Interactive Veldan",
    " FIX       Cause parameter(s) to remain constant",
    " HESse     Calculate the Hessian or error matrix.",
    " IMPROVE   Search for a new minimum around current minimum",
    " MIGrad    Minimize by the method of Migrad",
    " MINImize  MIGRAD + SIMPLEX method if Migrad fails",
    " MINOs     Exact (non-linear) parameter error analysis",
    " VDContour Calculate one MINOS function contour",
    " PARameter Define or redefine new parameters and values",
    " RELease   Make previously FIXed parameters variable again",
    " REStore   Release last parameter fixed",
    " SAVe      Save current parameter values on a file",
    " SCAn      Scan the user function by varying parameters",
    " SEEk      Minimize by the method of Monte Carlo",
    " SET       Set various VELDAN constants or conditions",
    " SHOw      Show values of current constants or conditions",
    " SIMplex   Minimize by the method of Simplex",
};

constexpr std::string_view hcle[] = {
    " ***>CLEAR",
    " Resets all parameter names and values to undefined.",
    " Normally followed by the definitions of new parameters.",
};

constexpr std::string_view hcon[] = {
    " ***>CONTOUR <par1>  <par2>  [devs]  [ngrid]",
    " Draws contour lines of the user function with respect to",
    " the two parameters of external numbers <par1> and <par2>.",
    " All other variable parameters stay fixed at their current",
    " values while the map is made.",
    " [devs] is the number of standard deviations of each of the",
    " two parameters that must lie within the plot (default 2).",
    " [ngrid] is the number of rows and of columns of the grid",
    " (default 25, unless the page is too small for it; at least",
    " 11, at most 114).",
};

// The RETURN block refers to this one for the call with IFLAG=3, so a change of that rule here
// changes the meaning of the text there as well.
constexpr std::string_view hend[] = {
    " ***>END",
    " Ends a data block; more data blocks follow.",
    " First FCN is called with IFLAG=3, unless a CALL FCN 3",
    " command has already been executed at the current FCN value.",
};

// The STOP block says no more than that it equals EXIT, so whatever is stated here has to hold for
// STOP too.
constexpr std::string_view hexi[] = {
    " ***>EXIT",
    " Ends the execution.",
    " First FCN is called with IFLAG=3, unless a CALL FCN 3",
    " command has already been executed.",
};

// The brace after FIX belongs to the syntax line as it has always read.
constexpr std::string_view hfix[] = {
    " ***>FIX} <parno> [parno] ... [parno]",
    " Removes the parameters of these external numbers from the",
    " variable ones. They keep their values until another command",
    " changes their value or their status.",
};

constexpr std::string_view hhes[] = {
    " ***>HESse  [maxcalls]",
    " Computes the full matrix of second derivatives of FCN by",
    " finite differences, inverts it and prints it as the error",
    " matrix. [maxcalls] is the approximate limit of FCN calls.",
};

// The list prints this command in capitals throughout, but its key is IMP, so the first three
// letters are enough to find this block.
constexpr std::string_view himp[] = {
    " ***>IMPROVE  [maxcalls]",
    " After a minimization has converged, searches for further",
    " distinct local minima of the function.",
    " [maxcalls] is the approximate limit of FCN calls.",
};

// [tolerance] is a factor here, not the limit itself. With the default 0.1 and UP=1 the limit on
// EDM is 0.001*0.1*1 = 0.0001; with UP=0.5 it is 0.00005. The MINImize block sends the reader here
// for its arguments, so both must stay in step.
constexpr std::string_view hmig[] = {
    " ***>MIGrad  [maxcalls]  [tolerance]",
    " The variable-metric minimizer, the method recommended for",
    " most functions. It produces the error matrix as well.",
    " [maxcalls] is the approximate limit of FCN calls.",
    " It stops when the estimated vertical distance to the",
    " minimum (EDM) is below 0.001*[tolerance]*UP.",
    " The default tolerance is 0.1.",
};

// The remark about four characters matches the keys MINI and MINO in the blocks table. If either
// key is shortened to three letters, both commands compete for MIN and the first in the table
// hides the other.
constexpr std::string_view hmini[] = {
    " ***>MINImize  [maxcalls] [tolerance]",
    " Minimizes as MIGrad does, and goes over to SIMplex when",
    " MIGrad fails. The arguments are those of MIGrad.",
    " The command needs four characters (MINI) to be unambiguous.",
};

// The arguments go by position: in "MINOs 500 1 3" the 500 is [maxcalls] and 1 and 3 are parameter
// numbers. Parameters can therefore be listed only after a call limit.
constexpr std::string_view hmino[] = {
    " ***>MINOs  [maxcalls]  [parno] [parno] ...",
    " Computes the MINOS errors (asymmetric, from the profile of",
    " the function) of the parameters listed, or of all variable",
    " parameters when none is listed.",
    " [maxcalls] is the approximate limit of FCN calls for each",
    " parameter.",
};

// With five variable parameters, three are minimized at every point. With exactly two there is
// nothing left to minimize, and the pair is also unambiguous, which is why the numbers may then be
// omitted.
constexpr std::string_view hvdc[] = {
    " ***>VDContour  <par1> <par2> [npts]",
    " Finds points of one contour of the function in the plane of",
    " <par1> and <par2>, FCN being minimized with respect to the",
    " other NPAR-2 variable parameters at every point.",
    " [npts] is the number of points (default 20, at most 101).",
    " <par1> and <par2> may be left out when exactly two",
    " parameters are variable.",
    " One contour is made per command; for another contour,",
    " change the error definition with SET ERRordef first.",
};

// The form line and the example line are shown as a user types them.
constexpr std::string_view hpar[] = {
    " ***>PARameters",
    " Parameter definitions follow, one to a line, in the form",
    "   <number>  'name'  <value>  <step>  [lolim] [uplim] ",
    " for example",
    "  3  'K width'  1.2   0.1",
    " The last definition is followed by a blank line or a zero.",
};

// RELease, REStore and RETURN share their first two letters. The topic "RE" is padded with blanks
// and finds none of the three; the third letter decides.
constexpr std::string_view hrel[] = {
    " ***>RELease  <parno> [parno] ... [parno]",
    " Makes fixed parameters variable again. Only parameters that",
    " were variable and were then fixed can be released; a",
    " constant has to be defined again instead.",
};

constexpr std::string_view hres[] = {
    " ***>REStore  [code]",
    " Without [code], all fixed parameters become variable again.",
    " With code 1, only the parameter fixed last is released.",
    " Any other code makes the command ignored.",
};

constexpr std::string_view hret[] = {
    " ***>RETURN",
    " Ends a data block and returns to the calling program.",
    " First FCN is called with IFLAG=3, as for END.",
};

// The form that can be read back is the one the PARameters block describes, so the two texts
// belong together.
constexpr std::string_view hsav[] = {
    " ***>SAVe",
    " Writes the current parameter values, and the covariance",
    " matrix when there is one, in a form that can be read back",
    " as parameter definitions.",
    " The unit is 7 by default, or the save unit given when the",
    " engine was initialised. The calling program opens the file.",
};

// The arguments go by position, so a range can be given only after [parno] and [numpts], as in
// "SCAn 2 50 0 1": parameter 2, 50 points, from 0 to 1.
constexpr std::string_view hsca[] = {
    " ***>SCAn  [parno]  [numpts] [from]  [to]",
    " Scans the function by varying parameter [parno], or each",
    " variable parameter in turn when [parno] is left out.",
    " [numpts] is the number of points (default 40, at most 100).",
    " Without [from] and [to] the range is two standard",
    " deviations on each side of the current value.",
    " A new minimum found on the way is kept as the starting",
    " point of further commands.",
    " Each scan is shown as a plot.",
};

// For a parameter at 1.2 with standard deviation 0.1 the default half-width is 0.3, so points fall
// between 0.9 and 1.5; with [devs]=5 they fall between 0.7 and 1.7.
constexpr std::string_view hsee[] = {
    " ***>SEEk  [maxcalls]  [devs]",
    " Minimizes by the Monte Carlo method, trying points at",
    " random in a hypercube around the current best value.",
    " Its half-width is 3 standard deviations of each parameter",
    " by default, changed by [devs].",
};

// Each option follows an empty line: its heading, then its explanation.
constexpr std::string_view hset[] = {
    " ***>SET <option_name>",
    "",
    "  SET BATch",
    "     Tells the engine that it runs in batch mode.",
    "",
    "  SET EPSmachine  <accuracy>",
    "     Overrides the relative machine precision that the",
    "     engine found for itself. Typical values lie between",
    "     1.E-5 and 1.E-14.",
    "",
    "  SET ERRordef  <up>",
    "     Sets UP, the error definition (default 1). The errors",
    "     are the change of a parameter that changes the",
    "     function by UP. UP is 1 for chi-square fits and 0.5",
    "     for negative log-likelihood functions.",
    "",
    "   SET GRAdient  [force]",
    "     FCN computes the first derivatives into GRAD when",
    "     IFLAG=2. Without [force] they are accepted only if they",
    "     agree with the engine's finite differences at the",
    "     current point; with [force]=1 they are used unchecked.",
    "",
    "   SET INPut  [unitno]  [filename]",
    "     In data-driven mode, reads further commands from input",
    "     unit [unitno], opening the file [filename] if needed.",
    "     Without [unitno], goes back to the previous input unit.",
    "     The word REWIND added to the command without blanks",
    "     rewinds the file first.",
    "",
    "   SET INTeractive",
    "     Tells the engine that it runs interactively.",
    "",
    "   SET LIMits  [parno]  [lolim]  [uplim]",
    "     Changes the limits of one parameter or of all of them.",
    "     Without arguments all limits are removed; [parno] alone",
    "     removes the limits of that parameter; with all three",
    "     arguments the limits are set. The two limits may be",
    "     given in either order. Limits whose span or midpoint",
    "     is not a finite number are refused.",
    "",
    "   SET LINesperpage",
    "     The number of lines of one page of output; default 24",
    "     for interactive mode. At most 500: a larger number is",
    "     taken as 500. A plot is as many lines high as the page.",
    "",
    "   SET NOGradient",
    "     The inverse of SET GRAdient.",
    "",
    "   SET NOWarnings",
    "     Suppresses the warning messages.",
    "",
    "   SET OUTputfile  <unitno>",
    "     Further output goes to unit <unitno>.",
    "",
    "   SET PAGethrow  <integer>",
    "     The carriage-control character that starts a new page.",
    "     On some devices 1 gives a new page and 0 a blank line.",
    "",
    "   SET PARameter  <parno>  <value>",
    "     Sets the value of a defined parameter, whether it is",
    "     variable, fixed or constant.",
    "",
    "   SET PRIntout  <level>",
    "     The print level:",
    "      -1  no output except from SHOW commands",
    "       0  minimum output",
    "       1  normal output (default)",
    "       2  intermediate results as well",
    "       3  maximum output, with the progress of minimizations",
    "",
    "   SET RANdomgenerator  <seed>",
    "     The seed of the random generator used by SEEk: any",
    "     integer between 10000 and 900000000.",
    "",
    "   SET STRategy  <level>",
    "     Strategy for derivatives and some minimizers: 0, 1",
    "     (default) or 2. Low values mean fewer calls of FCN,",
    "     high values a more reliable minimization.",
    "",
    "   SET TITle",
    "     The next input line is the new title.",
    "",
    "   SET WARnings",
    "     Prints warning messages when suspicious conditions",
    "     arise. This is the default.",
    "",
    "    SET WIDthpage",
    "     The width of the output page; default 80 for",
    "     interactive jobs. At least 50 and at most 250 columns:",
    "     a number outside is taken as the nearer bound.",
};

// The four options named here have their own cases in show() of vdset.cpp, while set() there
// answers them as illegal. An option that gains a SET form has to leave this block and enter the
// SET block.
constexpr std::string_view hsho[] = {
    " ***>SHOw  <option_name>",
    " Every SET option has a SHOw form that prints its current",
    " setting. Besides those, the following SHOw options exist,",
    " which have no SET form:",
    "",
    "   SHOw CORrelations",
    "     The correlation coefficients from the error matrix.",
    "",
    "   SHOw COVariance",
    "     The covariance matrix in external coordinates.",
    "",
    "   SHOw EIGenvalues",
    "     The eigenvalues of the covariance matrix.",
    "",
    "   SHOw FCNvalue",
    "     The current value of FCN.",
};

// Here [tolerance] is compared with EDM directly, unlike MIGrad, where it is scaled by 0.001*UP.
// With UP=0.5 the default limit is 0.1*0.5 = 0.05.
constexpr std::string_view hsim[] = {
    " ***>SIMplex  [maxcalls]  [tolerance]",
    " Minimizes by the simplex method of Nelder and Mead.",
    " It stops after about [maxcalls] calls of FCN, or when EDM",
    " is below [tolerance]. The default tolerance is 0.1*UP.",
};

constexpr std::string_view hsta[] = {
    " ***>STAndard",
    " Calls the routine STAND, which the user supplies.",
};

constexpr std::string_view hsto[] = {
    " ***>STOP",
    " Same as EXIT.",
};

// The character is the number that SET PAGethrow stores in vd7iou.pagethr; the default quoted here
// has to agree with the initial value of that field.
constexpr std::string_view htop[] = {
    " ***>TOPofpage",
    " Writes the page-throw character of SET PAGethrow (default",
    " 1) to column 1 of the output.",
};

// Ties a topic key to its text. The span lets blocks of different lengths share one table; it owns
// nothing, which is sound because the arrays are constants that live as long as the program.
struct Block {
    // The length of the key sets how many characters of the topic are compared. More than four
    // could never match, since the topic is cut to four, and an empty key would match every topic.
    std::string_view key;  // three characters, four for MINI and MINO
    std::span<const std::string_view> text;
};

// In the order of comparison.  MIG comes before MINI and MINO; "MIN" alone
// matches neither of them, so it is an unknown topic.
constexpr Block blocks[] = {
    {"CLE", hcle}, {"CON", hcon}, {"END", hend},   {"EXI", hexi},   {"FIX", hfix}, {"HES", hhes},
    {"IMP", himp}, {"MIG", hmig}, {"MINI", hmini}, {"MINO", hmino}, {"VDC", hvdc}, {"PAR", hpar},
    {"REL", hrel}, {"RES", hres}, {"RET", hret},   {"SAV", hsav},   {"SCA", hsca}, {"SEE", hsee},
    {"SET", hset}, {"SHO", hsho}, {"SIM", hsim},   {"STA", hsta},   {"STO", hsto}, {"TOP", htop},
};

// Prints the lines in array order, one vdputl call each. Empty entries are passed on like the
// others, because they are the blank lines between the options of SET and SHOw. The unit comes
// from the caller, not from vd7iou.unitout.
void put(std::span<const std::string_view> text, int unit) {
    for (std::string_view l : text) vdputl(unit, l);
}

}  // namespace

// Ends in exactly one of three ways: the command list, one block, or the message for an unknown
// topic. The comparison folds no case itself, and the keys are in capitals. An empty topic becomes
// four blanks, which match no key, so it gets the message and not the list. Nothing is returned,
// so the caller cannot tell whether the topic was found.
void vdhelp(std::string_view topic, int unit) {
    // A shorter topic counts as padded with blanks.
    const Text<4> t = topic;

    // 1.
    if (t[0] == '*') {
        put(clist, unit);
        // Without this return the loop would find no key beginning with an asterisk, and the
        // unknown-command message would follow the list.
        return;
    }

    // 2.
    for (const Block &b : blocks) {
        // Compares just as many characters as the key has. For MINOS, the key MIG is tested
        // against MIN and fails, MINI against MINO and fails, then MINO matches. Extra letters
        // beyond a three-letter key do no harm: SHOW finds SHO.
        if (t.view().substr(0, b.key.size()) == b.key) {
            put(b.text, unit);
            // The first match wins. No key in the table is the beginning of another, so at most
            // one can match; a new key has to keep that rule or be placed with care.
            return;
        }
    }
    vdputl(unit, " Unknown VELDAN command. Type HELP for list of commands.");
}

}  // namespace veldan
