/*
 * Holds the fixed content of the sample build: staff, sales stages, sources, courses, call
 * scripts, message templates, name pools and ready-made lines, with two converters that turn
 * script steps and objections into JSON. The tables are read-only, but their order matters: a plan
 * refers to its owner by position, and some lists run parallel to each other. Many texts carry
 * {{...}} placeholders, which the converters copy unfilled. The vectors are filled during static
 * initialisation, so code in another source file that runs before main cannot count on them.
 */
#include "seed/sample_data.h"

namespace crm::seed {

// A const at namespace scope is private to its source file unless an earlier declaration says
// extern, so a new constant here needs such a declaration in the header before another file can
// read it. The texts below reach the centre through {{centre}}, while the app's name is spelled
// out in them and has to be edited text by text.
const char* const kCentreName = "Kelvara Academy";
// Contains the word "branch" itself, because sentences such as "At our {{branch}} there is a
// morning group" do not supply it.
const char* const kBranchName = "Ruvorizod branch";
// A bare domain without the at sign; whatever builds an address from it has to add one.
const char* const kStaffMailDomain = "kelvara.uz";

// SamplePlan::owner is an index into this list, 0 for shahlo up to 4 for oysha, so moving a row
// gives its leads to someone else; add new rows at the end. Values are matched to the members of
// SampleAgent by position. Many neighbours are plain numbers, so two swapped values still compile,
// and a member inserted in the middle of the struct shifts everything after it.
const std::vector<SampleAgent> SAMPLE_AGENTS = {
    {"shahlo",
     "Shahlo Ortiqova",
     {},
     {18, 95},
     2,
     2,
     7,
     0.93,
     1.0,
     0.0,
     0.95,
     0.7,
     0.15,
     14,
     {2, 4, 5, 5, 3},
     {13, 12, 11},
     {3, 15, 11},
     {0, 5, 7}},
    {"botir",
     "Botir Sodiqov",
     {5},
     {7, 150},
     3,
     6,
     22,
     0.81,
     0.68,
     0.05,
     0.8,
     0.5,
     0.6,
     12,
     {3, 7, 5, 4, 2},
     {12, 12, 9},
     {7, 19, 14},
     {1, 5, 8}},
    {"dilbar",
     "Dilbar Yoqubova",
     {12, 28},
     {44, 260},
     4,
     30,
     75,
     0.89,
     0.92,
     0.0,
     0.85,
     0.45,
     0.2,
     12,
     {3, 4, 4, 3, 2},
     {12, 10, 8},
     {4, 13, 10},
     {1, 4, 5}},
    {"ulugbek",
     "Ulugbek Hamroyev",
     {41},
     {1560, 2640},
     5,
     15,
     110,
     0.52,
     0.08,
     0.15,
     0.25,
     0.12,
     0.25,
     10,
     {2, 5, 2, 1, 1},
     {4, 3, 3},
     {8, 23, 18},
     {5, 1, 2}},
    {"oysha",
     "Oysha Komilova",
     {},
     {33},
     6,
     8,
     28,
     0.7,
     0.6,
     0.1,
     0.75,
     0.5,
     0.3,
     6,
     {1, 2, 2, 1, 1},
     {3, 0, 0},
     {4, 0, 0},
     {0, 3, 3}},
};

// The rows follow a lead's way forward: five open stages, then the won one and the lost one. The
// fourth value climbs from 10 to 100 along that way and drops to 0 for lost. The two closing
// stages have no last value, so a reader must test the optional before using it. Colours are CSS
// variable references, not colour values, and resolve only where a stylesheet defines them.
const std::vector<SampleStage> SAMPLE_STAGES = {
    {"new", "New", "open", 10, "var(--c-chart-6)", 1},
    {"contacted", "Contacted", "open", 25, "var(--c-chart-1)", 48},
    {"qualified", "Qualified", "open", 45, "var(--c-chart-7)", 72},
    {"trial", "Trial lesson", "open", 65, "var(--c-chart-8)", 96},
    {"negotiation", "Negotiation", "open", 80, "var(--c-chart-4)", 72},
    {"enrolled", "Enrolled", "won", 100, "var(--c-success)", std::nullopt},
    {"lost", "Lost", "lost", 0, "var(--c-subtle)", std::nullopt},
};

// Each of the three columns in the last list totals 100; the first is 22 + 16 + 12 + 26 + 10 + 6 +
// 2 + 5 + 1. Raising one source therefore means lowering another in the same column if the numbers
// are to stay readable as percentages. SampleRng::weighted itself accepts any total. The fourth
// value is 0 for referral, walkin and phone, so it must not be used as a divisor unchecked.
const std::vector<SampleSource> SAMPLE_SOURCES = {
    {"instagram", "Instagram", "social", 4500000, {22, 36, 32}},
    {"telegram", "Telegram", "messenger", 1200000, {16, 16, 20}},
    {"website", "Website form", "web", 800000, {12, 14, 15}},
    {"referral", "Referral", "referral", 0, {26, 5, 11}},
    {"walkin", "Walk-in", "offline", 0, {10, 3, 5}},
    {"phone", "Phone call", "call", 0, {6, 6, 6}},
    {"facebook", "Facebook", "social", 2000000, {2, 12, 5}},
    {"school", "School partnership", "offline", 1500000, {5, 3, 4}},
    {"flyers", "Flyers", "offline", 900000, {1, 5, 2}},
};

// The fifth column totals 100 over the nine rows (22 + 18 + 12 + 14 + 10 + 6 + 8 + 6 + 4), so a
// new course needs its share taken from the others. The last two values are a low and a high
// bound, low first. For the Kids row they repeat the 7 and 11 in the course name, so the name and
// the bounds have to change together. Names may hold characters such as the ampersand or an en
// dash and need escaping where markup is built from them.
const std::vector<SampleCourse> SAMPLE_COURSES = {
    {"General English", "English", 550000, 6, 22, 11, 17},
    {"IELTS Foundation", "IELTS", 750000, 4, 18, 14, 19},
    {"IELTS Intensive 7.0+", "IELTS", 950000, 3, 12, 15, 24},
    {"Kids English 7\u201311", "Kids", 480000, 9, 14, 7, 11},
    {"Mathematics", "Maths", 520000, 9, 10, 10, 16},
    {"SAT Prep", "Exams", 1100000, 5, 6, 15, 18},
    {"Python & Web", "IT", 850000, 6, 8, 12, 19},
    {"Korean language", "Languages", 600000, 8, 6, 14, 26},
    {"Russian language", "Languages", 450000, 6, 4, 8, 17},
};

// Each step lists id, title, kind, the manager's words, tip, expected answer and the client's
// reply, the order steps_to_json reads them in. Kinds are say, ask and close; each script has one
// close step, which is the last except in trial_invite, where t5 follows it. An empty expected
// answer means there is nothing to note down; it occurs only in say steps, though s6 shows that a
// say step may have one. Ids differ across all scripts by their letter, so an id alone identifies
// a step. Placeholders occur in the client's replies too, so both sides of a conversation need
// filling.
const std::vector<SampleScript> SAMPLE_SCRIPTS = {
    {"First call to a new enquiry",
     "first_call",
     "The first conversation with a family that left a request: find out who the learner is and what they want, show "
     "how we teach, and book a free trial lesson.",
     {
         {"s1", "Greeting", "say",
          "Hello, is this {{name}}? Good afternoon! This is {{manager}} from {{centre}}. You left a request about "
          "{{course}} for {{student}}. Do you have two minutes now?",
          "Smile, say your name clearly, and ask for permission to go on.", "",
          "Yes, hello, I did leave a request. I have a few minutes now. We have been thinking about lessons for "
          "{{student}} for a while."},
         {"s2", "Why I am calling", "say",
          "Thank you! I would like to ask a few short questions so that I can suggest the right group, and then tell "
          "you how our lessons work. Is that all right?",
          "An agenda makes the call feel short and under their control.", "",
          "Yes, of course, go ahead. I also have a couple of questions of my own, about the timetable and about the "
          "teachers."},
         {"s3", "The learner", "ask",
          "Tell me a little about {{student}}: the age, the school year, and whether {{student}} has studied this "
          "before.",
          "Ask, then stop talking. Write the answers down while they speak.", "Age, school year and present level",
          "We started at school, and last year there were a few months with a tutor, but honestly the level is still "
          "basic. Reading is fine; speaking is the hardest part."},
         {"s4", "The goal", "ask",
          "And what result would you like to see: an exam, better school marks, speaking with confidence, studying "
          "abroad?",
          "Repeat the goal back in their own words before you go on.", "The goal and by when",
          "Mostly to speak with confidence and not be afraid of making mistakes. Later we are thinking about an "
          "international exam, maybe in two years."},
         {"s5", "How we teach", "say",
          "That is exactly what the {{course}} programme is built for. The groups are small, ten learners at most, "
          "lessons are three times a week, and you see every mark, attendance and homework in the Orrinvale app on "
          "your phone.",
          "Tie each benefit to the goal they have just named.", "",
          "Small groups matter to us, in the last place there were twenty children in a class. I like that I can "
          "follow everything in the app. And how much does it cost?"},
         {"s6", "Price and timetable", "say",
          "The fee is {{price}} a month, books included. At our {{branch}} there is a morning group and an evening "
          "one. Which time would suit {{student}} better?",
          "Say the price calmly and go straight on to a question.", "Preferred days and time",
          "The evening would be better, after school. During the day everybody is busy, and the road takes about half "
          "an hour. Is there a group that starts after half past five?"},
         {"s7", "Invite to a trial lesson", "close",
          "Then let me invite {{student}} to a free trial lesson this week, so you can meet the teacher and see the "
          "group. Would Thursday at 17:30 or Saturday at 11:00 be better?",
          "Always offer two real times. Never ask when it is convenient.", "The day and time of the trial lesson",
          "Saturday at 11:00 works for us. We will come together, I would like to see the classroom and meet the "
          "teacher myself."},
     }},
    {"Trial lesson invitation",
     "trial_invite",
     "For a family we have already spoken to: remind them of their goal and get the learner into a free trial lesson.",
     {
         {"t1", "Greeting", "say",
          "Hello {{name}}, this is {{manager}} from {{centre}}. We spoke about {{course}} for {{student}}. Is now a "
          "good moment?",
          "Use their name and remind them of the last conversation.", "",
          "Yes, hello, I remember our conversation. We talked it over at home after your call. Now is a good moment, I "
          "have a few minutes."},
         {"t2", "Check the goal", "ask",
          "Last time you said the main goal was confident speaking and a strong base for exams. Is that still the "
          "plan, or has anything changed?",
          "Their own words from last time show that you listened.", "Whether the goal or the timing changed",
          "No, nothing has changed, that is still what we want. If anything it has become more urgent, the exams at "
          "school are getting closer."},
         {"t3", "Offer the trial", "say",
          "Good. The best way to decide is to try: I have a free trial lesson with the teacher of the group I would "
          "recommend for {{student}}. It lasts 45 minutes, and afterwards the teacher tells you the exact level.",
          "Sell the trial lesson, not the course.", "",
          "A trial lesson sounds good, it is better to see once than to hear many times. Will it be with the same "
          "teacher who would teach the group? And when is it?"},
         {"t4", "Agree the time", "close",
          "I can book Thursday at 17:30 or Saturday at 11:00. Which one shall I reserve for {{student}}?",
          "Two times to choose from, then silence.", "The day and time of the trial lesson",
          "Let us do Thursday at 17:30. On Saturdays we usually visit the grandparents, so a weekday evening is easier "
          "for us."},
         {"t5", "What happens next", "say",
          "Booked. You will get the address and a reminder in the Orrinvale app the day before. Please come ten "
          "minutes early; I will meet you at the reception myself.",
          "Say what happens next and who will meet them.", "",
          "Thank you, see you on Thursday. I will look for the reminder in the app."},
     }},
    {"Follow-up after the trial lesson",
     "follow_up",
     "The day of the trial lesson or the day after: hear how it went, pass on the teacher's words and reserve a place "
     "in the group.",
     {
         {"f1", "Greeting", "say",
          "Hello {{name}}, this is {{manager}} from {{centre}}. I am calling about {{student}}'s trial lesson. Do you "
          "have a minute?",
          "Call within a day, while the lesson is still fresh.", "",
          "Yes, hello. We were going to call you ourselves today. We talked about the lesson all evening yesterday."},
         {"f2", "Their impressions", "ask", "How did {{student}} like the lesson? What did you both notice first?",
          "The first thing they name is what matters most to them.", "What they liked and what worried them",
          "{{student}} came home happy and said the teacher explains clearly and does not hurry anyone. I liked that "
          "the group is small and that everybody got to speak."},
         {"f3", "The teacher's feedback", "say",
          "The teacher was pleased too: {{student}} is attentive, and the level is a solid base for the {{course}} "
          "group. With three lessons a week the first clear result usually comes in six to eight weeks.",
          "Be specific: one strength, one thing to work on.", "",
          "That is good to hear, thank you for telling me. We were not sure about the level at all. So which group "
          "would it be, and on which days?"},
         {"f4", "The offer", "say",
          "I recommend the evening group that starts on Monday; there are three places left. The fee is {{price}} a "
          "month, and if you confirm this week the registration is free.",
          "A real deadline and a real number of places. Never invent them.", "",
          "Monday is fine for us. And how do we pay, and what do we need to bring to the first lesson?"},
         {"f5", "Reserve the place", "close",
          "You can pay by card or in the app, and I will prepare the contract today. Shall I reserve the place for "
          "{{student}} in the Monday group?",
          "Ask for the decision in plain words.", "A yes, a no, or exactly what is still missing",
          "Yes, please reserve it. We will come tomorrow after work to sign, around six. Thank you for your patience "
          "with all my questions."},
     }},
    {"Payment reminder",
     "payment",
     "The place is reserved and the first payment has not come: find what is in the way and make paying easy.",
     {
         {"p1", "Greeting", "say",
          "Hello {{name}}, this is {{manager}} from {{centre}}. I am calling about {{student}}'s place in the "
          "{{course}} group. Is it convenient to talk?",
          "Warm and matter-of-fact: this is a service call.", "",
          "Yes, I am listening. I saw your message in the app this morning but did not manage to answer. It has been a "
          "busy week for us."},
         {"p2", "Where things stand", "say",
          "The place is reserved until Friday, and the first payment of {{price}} is what confirms it. I wanted to "
          "make sure nothing is stopping you.",
          "State the facts kindly. No pressure and no apology.", "",
          "No, everything is fine, we simply have not had the time to come. We have not changed our mind, {{student}} "
          "is already asking when the lessons start."},
         {"p3", "Make it easy", "ask",
          "Would it be easier to pay in the Orrinvale app, by card over the phone, or at the reception when you bring "
          "{{student}} to the first lesson?",
          "Offer ways to pay, not reasons to pay.", "How and when they will pay",
          "In the app would be the easiest for me, I pay everything from the phone. Does the payment show at once, and "
          "will I get a receipt?"},
         {"p4", "Agree the day", "close",
          "Then I am sending the payment link to the app right now. Once it goes through you will see the timetable "
          "and the group chat there. Can I count on it today?",
          "Finish with a day, not with 'soon'.", "The day of the payment",
          "Yes, I will pay this evening, as soon as I get home. Please send the link, and thank you for keeping the "
          "place for us."},
     }},
    {"Win-back call",
     "win_back",
     "A family that said no some time ago: learn what has changed and offer one lesson with no obligation.",
     {
         {"w1", "Greeting", "say",
          "Hello {{name}}, this is {{manager}} from {{centre}}. We talked some time ago about {{course}} for "
          "{{student}}. I am not selling anything today; may I ask one question?",
          "They expect a sales pitch. Lower the guard first.", "",
          "Hello. Yes, I remember you, go ahead. I have a couple of minutes before I need to leave."},
         {"w2", "What happened", "ask",
          "When we last spoke it did not work out. What was the main reason then, and how are things with "
          "{{student}}'s studies now?",
          "Listen for what has changed since. That is your opening.", "The real reason, and what is different now",
          "Back then the timing did not suit us, the lessons clashed with the school timetable. Now the timetable has "
          "changed and there is more free time. To be honest, we have not found anything else since."},
         {"w3", "What is new", "say",
          "I am glad to hear that. Since then we have opened new evening and weekend groups, and parents now follow "
          "every lesson in the Orrinvale app. For families who come back this month the first week is free.",
          "Only news that answers their old reason.", "",
          "A weekend group could work for us, weekdays are still difficult. Is it the same programme as before? And "
          "how many learners are in that group?"},
         {"w4", "One lesson, no obligation", "close",
          "Then let me invite {{student}} to one lesson of the weekend group, with no obligation. Is this Saturday at "
          "11:00 all right?",
          "Make the first step small and concrete.", "A day for the lesson, or a clear no",
          "All right, let us try on Saturday. If {{student}} likes it, we will talk about the rest. Please send me the "
          "address again."},
     }},
};

// Six objections in a fixed order that OBJECTION_LINES and NOTES_NOT_INTERESTED repeat: index 2 is
// the distance in all three. Insert, remove or move an entry in all of them together. Facts in the
// replies are also stated elsewhere: twelve lessons a month is three a week over four weeks, as in
// o3 and step s5, and the limit of ten learners stands in s5 as well. Every reply except o2
// contains a placeholder.
const std::vector<SampleObjection> SAMPLE_OBJECTIONS = {
    {"o1", "It's expensive",
     "I understand, the budget matters. Let us count together: {{price}} a month is twelve lessons in a group of ten "
     "at most, books included, and you see every result in the app. Many families start with the free trial lesson and "
     "decide after it. Shall I book one for {{student}}?",
     "Do not defend the price. Break it into lessons and come back to the trial."},
    {"o2", "I need to think",
     "Of course, it is an important decision. So that you have everything to think it over: what is the one thing you "
     "are still not sure about, the timetable, the teacher or the price?",
     "'I need to think' hides one concrete doubt. Ask for it."},
    {"o3", "It's far from us",
     "I see. Which district would {{student}} be coming from? Many of our learners come from there: lessons are three "
     "times a week, and the evening group ends before the rush hour. The trial lesson is a good way to test the road "
     "too.",
     "Ask the district first, then offer the group time that makes the trip easy."},
    {"o4", "We have no time",
     "I hear this often, school takes a lot. That is why we have morning, evening and weekend groups. If {{student}} "
     "could only come twice a week, which days would those be?",
     "Shrink the commitment, then ask a question with a choice in it."},
    {"o5", "We already study elsewhere",
     "That is good, it means {{student}}'s education matters to you. May I ask what you like there and what you would "
     "improve? Many families come to us for a free trial lesson just to compare the level.",
     "Never criticise the other centre. Invite a comparison."},
    {"o6", "My child doesn't want to",
     "That happens, especially after a tiring school day. Children usually change their mind after meeting the teacher "
     "and the group. Let {{student}} come to one trial lesson with no obligation; if it is not interesting, I will not "
     "insist.",
     "Speak to the parent's worry and make the first step small."},
};

// Each row gives name, channel, category, subject and body. The sms rows have an empty subject and
// the app and email rows have one. Subjects contain placeholders as well, for example "A new
// {{course}} group starts Monday", so filling only the body would leave raw braces in the title.
// Several promises repeat those of the scripts: the 45-minute trial, arriving ten minutes early,
// and the free first week for families who come back. Change them in both places.
const std::vector<SampleTemplate> SAMPLE_TEMPLATES = {
    {"Welcome", "app", "welcome", "Welcome to {{centre}}",
     "Hello {{name}}! Thank you for your interest in {{course}}. {{manager}} from our admissions team will call you "
     "shortly. You can ask anything right here."},
    {"Welcome SMS", "sms", "welcome", "",
     "{{centre}}: hello {{name}}! We have your request about {{course}}. Your manager {{manager}} will call you within "
     "minutes."},
    {"Trial lesson invitation", "app", "trial", "Your trial lesson is booked",
     "{{name}}, the free trial lesson of {{course}} for {{student}} is booked. Please come ten minutes early: "
     "{{manager}} will meet you at the reception of {{centre}}, {{branch}}."},
    {"Trial lesson confirmation", "email", "trial", "Your trial lesson at {{centre}}: all the details",
     "Dear {{name}},\n\nThank you for booking a free trial lesson of {{course}} for {{student}}.\n\nWhere: {{centre}}, "
     "{{branch}}\nHow long: 45 minutes, in the group we recommend\nWhat to bring: a notebook and a pen\n\nAfter the "
     "lesson the teacher will tell you the exact level and which group fits best.\n\nSee you "
     "soon,\n{{manager}}\n{{centre}}"},
    {"Trial reminder, the day before", "app", "reminder", "Tomorrow: the trial lesson",
     "{{name}}, a reminder: {{student}}'s trial lesson is tomorrow. If the time no longer suits you, answer here and "
     "we will move it."},
    {"Trial reminder SMS", "sms", "reminder", "",
     "{{centre}}: {{student}}'s trial lesson is tomorrow. See you! If plans have changed, call {{manager}}."},
    {"After the trial lesson", "app", "follow_up", "How was the lesson?",
     "{{name}}, thank you for coming! How did {{student}} like the trial lesson? The teacher's feedback and the group "
     "timetable are ready. Shall I send them?"},
    {"Payment reminder", "app", "payment", "Your place is reserved",
     "{{name}}, {{student}}'s place in the {{course}} group is reserved. The first payment of {{price}} confirms it; "
     "you can pay right here in the app."},
    {"We missed you", "sms", "follow_up", "",
     "{{centre}}: we tried to call you about {{course}}. When is a good time to talk? {{manager}}"},
    {"Three-day nudge", "sms", "follow_up", "",
     "{{name}}, this is {{manager}} from {{centre}}. Are you still choosing a course for {{student}}? A free trial "
     "lesson is waiting. Just reply to this SMS."},
    {"Win-back offer", "sms", "win_back", "",
     "{{name}}, {{centre}} has new evening and weekend groups of {{course}}. The first week is free for families who "
     "come back this month. Interested?"},
    {"Bring a friend", "app", "promo", "Bring a friend: 10% off",
     "{{name}}, invite a friend to {{centre}}: when they enrol, both families get 10% off the next month."},
    {"A new group starts Monday", "app", "promo", "A new {{course}} group starts Monday",
     "{{name}}, a new group of {{course}} starts this Monday at {{centre}}. Three places are left. Answer here to "
     "reserve one for {{student}}."},
    {"Enrolment confirmed", "email", "welcome", "Welcome to {{centre}}: the enrolment is confirmed",
     "Dear {{name}},\n\n{{student}} is enrolled in {{course}} at {{centre}}, {{branch}}.\n\nThe monthly fee is "
     "{{price}}. The timetable, homework, marks and attendance are in the Orrinvale app from the first lesson "
     "on.\n\nIf you need anything, write to us in the app or answer this e-mail.\n\nWarm "
     "regards,\n{{manager}}\n{{centre}}"},
    {"Welcome to the family", "app", "welcome", "Welcome to {{centre}}!",
     "{{name}}, {{student}} is now part of {{centre}}. The timetable, homework and marks live in this app. If you need "
     "anything, write here."},
};

// Together with the 36 surnames these 34 names give 34 x 36 = 1224 different full names, which
// limits how many can be made without a repeat. Some spellings contain an apostrophe, as in Ra'no,
// so SQL must take a name as a bound value and not as pasted text.
const std::vector<std::string> FEMALE_NAMES = {
    "Dilfuza", "Gulnora", "Gavhar", "Malika",  "Shahnoza",  "Zarina",  "Feruza", "Nilufar", "Munisa",
    "Kamola",  "Dildora", "Mohira", "Nargiza", "Umida",     "Laylo",   "Zilola", "Barno",   "Shoira",
    "Mavluda", "Iroda",   "Charos", "Durdona", "Gulchehra", "Hilola",  "Lola",   "Maftuna", "Nasiba",
    "Oydin",   "Ra'no",   "Saida",  "Kelvara", "Ziyoda",    "Gulshan", "Dilbar"};
// Thirty names, so 30 x 36 = 1080 full names with SURNAMES. Adding a name also changes the picks
// already made: the index is the random word scaled to the list length, so a word of 0xC0000000
// gives index 22 of 30 but 23 of 31.
const std::vector<std::string> MALE_NAMES = {
    "Rustam",  "Baxtiyor", "Bobur",   "Sardor", "Elyor",   "Otabek", "Ulug'bek", "Farrux", "Sherzod", "Anvar",
    "Dilshod", "Eldor",    "G'ayrat", "Hasan",  "Ibrohim", "Javlon", "Komil",    "Lochin", "Nodir",   "Oybek",
    "Ravshan", "Sanjar",   "Timur",   "Umid",   "Xurshid", "Zafar",  "Akmal",    "Bahrom", "Doniyor", "Shohruh"};
// Stored in the masculine form, each ending in -ov or -ev. The feminine form adds an "a", as in
// Ortiqov here and Ortiqova among the agents, so a surname that does not follow this pattern
// cannot be handled by adding the letter.
const std::vector<std::string> SURNAMES = {
    "Abdullayev", "Nabiyev",  "Yo'ldoshev",  "Tursunov", "Rahimov",   "Saidov",  "To'rayev", "Qodirov", "Normatov",
    "Sultonov",   "Qurbonov", "Mirzayev",    "Nazarov",  "Umarov",    "Yusupov", "Hamidov",  "Sobirov", "Rasulov",
    "Jo'rayev",   "Sharipov", "Usmonov",     "Boboyev",  "Hakimov",   "Olimov",  "Salimov",  "Zokirov", "G'aniyev",
    "Mahmudov",   "Azimov",   "Fayzullayev", "Haydarov", "Ibragimov", "Komilov", "Latipov",  "Murodov", "Ortiqov"};
// Sixteen entries, as many as in GIRLS_NAMES. Sixteen divides 2^32, so a pick from either list
// rejects nothing and takes exactly one random word. Ibrohim and Elyor are in MALE_NAMES too, so a
// learner and an adult can draw the same given name.
const std::vector<std::string> BOYS_NAMES = {"Muhammadali", "Abdulloh", "Mustafo",   "Umar",    "Bilol",     "Ibrohim",
                                             "Yusuf",       "Temurbek", "Sardorbek", "Ozodbek", "Shohjahon", "Javohir",
                                             "Asadbek",     "Samandar", "Behruz",    "Elyor"};
// Malika, Durdona and Laylo also appear in FEMALE_NAMES, so a matching name for parent and child
// is possible here as well.
const std::vector<std::string> GIRLS_NAMES = {"Shahlo", "Sevinch", "Mubina",  "Soliha",   "Robiya", "Asal",
                                              "Imona",  "Hadicha", "Zahro",   "Shahzoda", "Sabina", "Samira",
                                              "Kamila", "Malika",  "Durdona", "Laylo"};
// A plan keeps its tags as plain strings, so the spelling here is the tag's identity; a changed
// letter or hyphen makes a different tag.
const std::vector<std::string> TAGS = {"vip",     "sibling", "scholarship",    "evening",
                                       "weekend", "urgent",  "price-sensitive"};
// The first district shares its name with the branch in kBranchName, so moving the branch in the
// sample means looking at both.
const std::vector<std::string> DISTRICTS = {"Ruvorizod",  "Yunusobod",    "Mirzo Ulug'bek", "Sergeli",
                                            "Yakkasaroy", "Shayxontohur", "Olmazor",        "Mirobod",
                                            "Uchtepa",    "Bektemir",     "Yashnobod"};
// Seven numbered schools and four lyceums. An even pick therefore gives a numbered school in 7
// cases out of 11; the balance is set by the number of entries, as there are no weights.
const std::vector<std::string> SCHOOLS = {"School No. 110",     "School No. 17",  "School No. 64",
                                          "School No. 145",     "School No. 233", "School No. 5",
                                          "School No. 300",     "Lyceum No. 2",   "Academic lyceum at TUIT",
                                          "Westminster lyceum", "Inha lyceum"};
// Complete sentences without placeholders, usable as they stand.
const std::vector<std::string> LEAD_NOTES = {
    "Prefers calls after 18:00.", "Writes in the app more readily than she answers the phone.",
    "An older brother studied with us two years ago.", "Asked for a woman teacher.",
    "Wants a group close to the school timetable."};
// Kept as text, all two digits long, so a number built from a code has the same length whichever
// code is drawn.
const std::vector<std::string> OPERATOR_CODES = {"90", "91", "93", "94", "97", "99", "88", "33"};
// The first domain is listed twice so that half of the addresses use it.
const std::vector<std::string> MAIL_DOMAINS = {"tezpochta.uz", "tezpochta.uz", "xatbox.uz", "ilmail.uz"};

// Two of the nine texts contain {{student}}, so a picked text has to go through placeholder
// filling before it is stored; for the others that step changes nothing.
const std::vector<std::string> INBOUND_TEXTS = {
    "Good afternoon! Can {{student}} still join the group that starts on Monday?",
    "Is there a discount if two children study?",
    "We would like to come for the trial lesson. Is Saturday still possible?",
    "Can we pay in two parts this month?",
    "Do you have a weekend group for this level?",
    "Hello, I wrote yesterday and nobody answered. Is the place still free?",
    "How much is the course and when does it start?",
    "{{student}} is ill; can we move the trial lesson to next week?",
    "Which documents do we need for the contract?",
};

// The same wording stands in LOST_REASONS, and the two must match letter for letter, or one reason
// would show up as two. The count is part of the text, so a story that ends with it should show
// five tries.
const char* const kNoAnswerReason = "No answer after five tries";
// Also repeated in LOST_REASONS, as its last and lightest entry; edit both together.
const char* const kDefaultLossReason = "Changed their mind";
// Each reason has a relative weight. They total 149, not 100, so the first comes up in 44 of 149
// weighted draws, about 30 percent. The order is not that of SAMPLE_OBJECTIONS: distance is index
// 4 here and index 2 there, so an objection index must not be used on this list.
const std::vector<std::pair<std::string, int>> LOST_REASONS = {
    {"Too expensive", 44},         {"Chose another centre", 32},
    {"Schedule does not fit", 28}, {"No answer after five tries", 24},
    {"Too far from home", 12},     {"Changed their mind", 9},
};

// Needs four values filled in: name, course, price and manager. The three weekdays match the three
// lessons a week promised in the scripts. The escape is an en dash, which takes more than one byte
// in UTF-8, so cutting this text at a byte count could split it.
const char* const kPersonalFollowUp =
    "{{name}}, as promised: the evening group of {{course}} meets on Monday, Wednesday and Friday, 17:30\u201319:00. "
    "The fee is {{price}} a month, books included. {{manager}}";
// Answers that make sense only after a message describing the evening group, such as
// kPersonalFollowUp: the first asks for the timetable "too". They have no placeholders.
const std::vector<std::string> REPLIES_AFTER_FOLLOW_UP = {
    "Thank you! Could you send the timetable for the evening groups too?",
    "Is the teacher the same one who gives the trial lesson?",
    "Thank you, we will think it over and write back.",
    "Where exactly are you? Is it close to the metro?",
    "Thank you. Can the lessons be on Saturday and Sunday?",
};
// These thank the manager for a lesson already held, so a story may use them only after its trial
// visit. Before it they would contradict the timeline.
const std::vector<std::string> REPLIES_AFTER_TRIAL = {
    "Thank you for the lesson! Which books do we need to buy?",
    "It was very good, thank you. Is it possible to pay for two months at once?",
    "We liked it. Which days does the evening group meet?",
    "Thank you! We will come on Saturday to sign. Where exactly is the entrance?",
};

// Every entry is two adjacent literals that the compiler joins into one string, which is why the
// first half ends in a space. The comma after the second half matters: without it two entries
// would silently merge into one long line and the list would be one shorter.
const std::vector<std::string> FILLER_LINES = {
    "We are one of the best centres in the city, we have many groups and many teachers, everybody knows us, so you "
    "can be sure about the quality.",
    "Our centre has worked for many years, we have a lot of students, and all of them are happy with the lessons and "
    "the results.",
    "Let me also tell you about our other courses, we have mathematics, IT and languages, and many parents take two "
    "courses at once.",
    "The price is the same for everybody and the groups fill up fast, so it is better not to wait too long with the "
    "decision.",
};
// What the client says to raise an objection, at the same index as the matching entry in
// SAMPLE_OBJECTIONS: index 0 is the price, index 5 the child who does not want to. A line out of
// place would be answered with a reply about something else.
const std::vector<std::string> OBJECTION_LINES = {
    "To be honest, it is expensive for us.", "I need to think about it.",           "You are quite far from us.",
    "We really have no time for it now.",    "We already study at another centre.", "My child does not really want to.",
};
// Poor counterparts to the prepared replies in SAMPLE_OBJECTIONS. There are three for six
// objections, so an objection index, which reaches 5, must not be used here. The first suits only
// the price objection; the other two fit more widely.
const std::vector<std::string> WEAK_ANSWERS = {
    "That is our price, it is the same for everybody.",
    "Well, it is up to you, think about it.",
    "Many people say that, but you should still come.",
};
// Asks for a call a little later, which suits a short delay before the next step; kTalkItOverLine
// asks for days instead.
const char* const kCallbackLine = "I am sorry, I cannot talk right now. Could you call back a little later?";
// A plain no without a reason, so it fits whichever objection came before it.
const char* const kRefusalLine = "Thank you, but we have decided not to go on for now.";
// Names a couple of days, so the next call in the story should be delayed by working days, not
// minutes, to agree with it.
const char* const kTalkItOverLine =
    "Let me talk it over at home and look at our week. Could you call me in a couple of days?";
// The considerate answer to a refusal; kRefusalClosingShort is the curt one for the same moment,
// so a call should end with one of the two, not both.
const char* const kRefusalClosing =
    "I understand, and thank you for telling me plainly. If anything changes, we will always be glad to hear from you.";
const char* const kRefusalClosingShort = "Okay, goodbye.";
// Pairs with kCallbackClosingShort in the same way, for a client who asked to be called again. It
// promises another call, so it does not belong at the end of a refusal.
const char* const kCallbackClosing = "Of course. I will call you back at a better time. Have a good day!";
const char* const kCallbackClosingShort = "Okay.";

// Each note treats the contract or the payment as settled, so it contradicts the record of a lead
// that is still open.
const std::vector<std::string> NOTES_ENROLLED = {
    "First month paid by card. Starts on Monday, evening group.",
    "Contract signed. Paid in the app; books handed over.",
    "Enrolled after the trial lesson. Asked for a receipt by e-mail.",
};
// The notes name a time or day for the next call, such as after 17:00 or before lunch tomorrow.
// These are fixed words that nothing here ties to the instants of a story.
const std::vector<std::string> NOTES_CALLBACK = {
    "Driving; asked to call back after 17:00.",
    "At work, call tomorrow before lunch.",
    "Wants to talk it over with the family first; call on Friday.",
};
// The two notes with a time use Saturday 11:00 and Thursday 17:30, the slots the manager offers in
// steps s7 and t4. If those offers change, these notes have to change with them.
const std::vector<std::string> NOTES_TRIAL_BOOKED = {
    "Trial booked for Saturday 11:00. Will come with her mother.",
    "Trial on Thursday 17:30 with the evening group. Meet them at the reception.",
    "Trial agreed; asked for the address in the app.",
};
// Runs parallel to SAMPLE_OBJECTIONS: budget, waiting, distance, time, another centre, the child's
// refusal. An objection index therefore finds a note with the same reason; for example 3 gives the
// note about weekday mornings, matching o4. Keep six entries in this order, since a shorter list
// would be read past its end.
const std::vector<std::string> NOTES_NOT_INTERESTED = {
    "The fee is above their budget. Offered the trial lesson and the sibling discount; declined.",
    "Decided to wait until the next school year. Agreed to stay in touch.",
    "Too far to travel three times a week, and no branch closer to them.",
    "Only weekday mornings suit them; we have no such group now.",
    "Already signed with a centre next to their school.",
    "The child refused to start now. May come back in spring.",
};
// These speak of a lesson that has taken place but leave the signing open, so they fit between the
// trial visit and enrolment and not after it.
const std::vector<std::string> NOTES_AFTER_TRIAL = {
    "Liked the lesson and the teacher. Will sign this week.",
    "Happy with the trial lesson; choosing between the evening and the weekend group.",
    "Wants to start on Monday; asked about paying in two parts.",
};
// Not tied to an outcome or an objection, so the order is free. Months such as May and January are
// fixed text and do not move with the build's clock, so they can lie nearer or further from the
// sample's present day.
const std::vector<std::string> NOTES_GENERAL = {
    "Level about A2, school year 7. Wants the evening group, three times a week.",
    "Goal: confident speaking by the summer, then an international exam. Asked about the teacher.",
    "Compared us with two centres; the small groups decided it. Send the timetable.",
    "The father decides on the budget; call him after 18:00.",
    "Needs a result by May. Can come at weekends only.",
    "A second child may join in January: mention the sibling discount.",
};

// Observations from a lesson that was attended; none of them suits a family that did not come.
const std::vector<std::string> VISIT_NOTES = {
    "Teacher's note: attentive, joins in, the level is right for the group.",
    "Came with a parent, stayed for the whole lesson and asked about the homework.",
    "Teacher's note: a strong base, a little shy when speaking; the evening group will suit.",
};

// Short enough to answer a campaign on whatever subject, and free of placeholders. The order
// carries no meaning, but an even pick gives each reply one chance in four, so a repeated entry
// would double its share.
const std::vector<std::string> CAMPAIGN_REPLIES = {
    "Thank you, we are interested. Please call us.",
    "How much is it?",
    "Can a friend come too?",
    "Thank you!",
};

// One row for each hour from 9 to 19 without a gap, so the row of hour h is at index h - 9; 17 is
// at index 8. Removing an hour breaks that relation. The second values total 1010 and are
// therefore not percentages: in a weighted draw over them, 17 would come up in 120 of 1010 cases,
// about 12 percent.
const std::vector<HourRow> HOUR_TABLE = {
    {9, 60, 49},   {10, 90, 49},  {11, 100, 55}, {12, 90, 55},  {13, 75, 45}, {14, 85, 45},
    {15, 115, 62}, {16, 115, 62}, {17, 120, 68}, {18, 100, 68}, {19, 60, 60},
};

// Keeps the order of the steps, which is the order of the conversation. Texts are copied with
// their {{...}} placeholders still in them, so filling has to happen wherever the JSON is used.
json steps_to_json(const std::vector<ScriptStepRecord>& steps) {
  // Starts as an array, so an empty list of steps gives [] and not null, which is what a
  // default-constructed value would be.
  json out = json::array();
  for (const ScriptStepRecord& s : steps) {
    // An empty tip or expected answer is written as null, so a reader can tell "none" from a text
    // without comparing strings. Step s1 gets null for expects, while s3 gets "Age, school year
    // and present level". Both branches are wrapped in json because the conditional operator needs
    // one common type. The remaining fields stay strings even when empty.
    out.push_back({{"id", s.id},
                   {"title", s.title},
                   {"kind", s.kind},
                   {"say", s.say},
                   {"tip", s.tip.empty() ? json(nullptr) : json(s.tip)},
                   {"expects", s.expects.empty() ? json(nullptr) : json(s.expects)},
                   {"client_says", s.client_says}});
  }
  return out;
}

// Turns the objections into an array in list order, so a position in the JSON is the same as the
// index in the vector. Unlike steps_to_json it writes an empty tip as an empty string and not as
// null; a reader that handles both kinds of record has to accept either form. Placeholders in the
// replies are left unfilled here too.
json objections_to_json(const std::vector<SampleObjection>& objections) {
  // Explicitly an array for the same reason as in steps_to_json: no objections must still give [].
  json out = json::array();
  for (const SampleObjection& o : objections)
    out.push_back({{"id", o.id}, {"trigger", o.trigger}, {"reply", o.reply}, {"tip", o.tip}});
  return out;
}

}  // namespace crm::seed
